#include "element.h"
// stub: implementation to come
