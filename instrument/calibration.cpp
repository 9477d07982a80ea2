#include "instrument/calibration.h"
