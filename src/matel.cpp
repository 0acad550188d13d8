#include "matel.h"
// stub: implementation to come
