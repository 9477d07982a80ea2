#pragma once
// The technique window of each catalogue index.

#include <QWidget>

namespace halvex {

class ExperimentHost;
class TDoexpbase;
class Tuqor;

// Creates (and runs the creation hook of) the window of a technique index 0..24, owned by `parent`;
// nullptr for an index without a window of its own.
TDoexpbase* createTechniqueWindow(int index, Tuqor& uqor, ExperimentHost* host, QWidget* parent);

}  // namespace halvex
