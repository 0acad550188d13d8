#include "creatematrix.h"
// stub: implementation to come
