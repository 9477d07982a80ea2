#include "instrument/tuqor.h"
