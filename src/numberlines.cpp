#include "numberlines.h"
// stub: implementation to come
