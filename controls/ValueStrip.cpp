/*
 * Turns a parameter's value into text in a buffer owned by the caller, and separately paints a
 * given text over a filled background.
 */
#include "controls/ValueStrip.h"

#include <cstring>

#include "common/WDL_String.h"
#include "framework/IParam.h"
#include "graphics/IGraphics.h"

namespace velomark_controls {

int ComposeValueText(const IParam* param, int valueLen, bool withLabel,
                     char (&out)[kValueTextLen + 1]) {
  // Leaves a valid empty string for the early return.
  out[0] = '\0';
  if (!param)
    return 0;
  char value[IParam::kFormatSize] = {};
  const size_t valueSize = static_cast<size_t>(valueLen) + 1;
  // The size includes the terminator, so a valueLen of 31 passes 32, capped at the local buffer.
  param->FormatForHost(param->mValue, false, value, true,
                       valueSize < sizeof(value) ? valueSize : sizeof(value));
  WDL_String composed;
  if (withLabel)
    composed.SetFormatted(kValueTextLen, "%s %s", value, param->LabelForHost());
  else
    composed.Set(value, kValueTextLen);
  std::memcpy(out, composed.Get(), static_cast<size_t>(composed.GetLength()) + 1);
  // The unit is left out of the count: "-6.0 dB" returns 4.
  return static_cast<int>(std::strlen(value));
}

void DrawValueStrip(IGraphics* g, IText* style, const IColor* color, IRECT* r,
                    const IChannelBlend* blend, const char* text, bool roundAlways) {
  if (roundAlways || color->A > 254)
    g->FillRoundRect(color, r, blend, 2, true);
  else
    g->FillIRect(color, r, blend);
  // Drawn last, or the fill would cover it.
  g->DrawIText(style, text, r);
}

} // namespace velomark_controls
