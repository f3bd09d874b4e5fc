#include "main/StringCatalogue.h"
