// Linked only while the graphics library is not part of the build: the base's editor calls
// need these symbols, and these tests never attach an editor.
#include "graphics/IGraphics.h"

void IGraphics::PrepDraw() {}
void IGraphics::SetParameterFromPlug(int, double, bool) {}
