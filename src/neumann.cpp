#include "neumann.h"
// stub: implementation to come
