#include "cpeakclassifier.h"
