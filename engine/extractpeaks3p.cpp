#include "extractpeaks3p.h"
