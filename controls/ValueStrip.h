// The hover value strip shared by the knobs and the faders: "<value> <unit>" of the bound
// parameter, drawn on a filled background.
#pragma once

#include "graphics/IGraphicsStructs.h"

class IGraphics;
class IParam;

namespace velomark_controls {

inline constexpr int kValueTextLen = 47; // composed text, without the terminator

// Formats the parameter's current real value (display texts used) into at most
// valueLen characters and, with withLabel, appends one blank and the unit label. The
// composed text is cut at kValueTextLen characters. Returns the length of the value part
// alone (0 when the parameter is null or formats to nothing).
int ComposeValueText(const IParam* param, int valueLen, bool withLabel,
                     char (&out)[kValueTextLen + 1]);

// Fills r with color (a rounded rectangle, radius 2, anti-aliased when roundAlways or the
// colour is opaque; a plain rectangle otherwise) and draws text in style inside r.
void DrawValueStrip(IGraphics* g, IText* style, const IColor* color, IRECT* r,
                    const IChannelBlend* blend, const char* text, bool roundAlways);

} // namespace velomark_controls
