#include "main/composer.h"
