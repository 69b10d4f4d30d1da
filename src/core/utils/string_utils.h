#include "src/application/x.h"
