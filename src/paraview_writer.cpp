#include "paraview_writer.h"
// stub: implementation to come
