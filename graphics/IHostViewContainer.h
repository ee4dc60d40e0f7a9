// The one call the editor makes on the host's view container: offering a click on a
// parameter control to the host before the editor handles it. The host binding's view
// container implements it.
#pragma once

#include <cstdint>

class IHostViewContainer {
public:
  virtual ~IHostViewContainer() = default;
  // GUI thread. paramID is the host parameter identifier ("1" for parameter 0);
  // modifiers: Shift 1, Control 2, Option 4, Command 8, secondary button 16. Returns 0
  // (success) when the host took the click.
  virtual int32_t HandleParameterMouseDown(const char* paramID, uint32_t modifiers) = 0;
};
