#include "cpeakextractor.h"
