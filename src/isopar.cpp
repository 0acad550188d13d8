#include "isopar.h"
// stub: implementation to come
