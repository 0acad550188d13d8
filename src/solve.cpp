#include "solve.h"
// stub: implementation to come
