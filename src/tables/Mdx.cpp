#include "tables/Mdx.h"
// The index file's B-tree is written here.
