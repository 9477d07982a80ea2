#include "techniques/technique_factory.h"

namespace halvex {

TDoexpbase* createTechniqueWindow(int, Tuqor&, ExperimentHost*, QWidget*) { return nullptr; }

}  // namespace halvex
