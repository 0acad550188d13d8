#include "sourceterm.h"
// stub: implementation to come
