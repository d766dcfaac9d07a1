#include "save.h"
