#include "read_data.h"
// stub: implementation to come
