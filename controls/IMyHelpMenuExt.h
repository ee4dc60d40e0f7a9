// The help menu: an invisible click area over the help button. A click opens "Info" with
// "About ..." (an information box about the plug-in and its host environment), "Open
// Manual ..." and "Check Version ..." (the change log).
//
// Threads: GUI thread only. The latency, sample rate and channel states are read without
// the plug-in mutex; each is a single value written elsewhere.
#pragma once

#include "common/WDL_String.h"
#include "graphics/IControl.h"
#include "graphics/IPopupMenu.h"

class IMyHelpMenuExt : public IControl {
public:
  // Menu item positions.
  enum { kItemInfo = 0, kItemSeparator, kItemAbout, kItemManual, kItemChangelog };

  // rect is the drawing and target rectangle. Both addresses are copied (null gives an
  // empty text); they are opened as given, so a local file path works as well as a web
  // address.
  IMyHelpMenuExt(IPlugBase* plug, IRECT rect, const char* manualURL, const char* changelogURL);
  ~IMyHelpMenuExt() override;

  void OnMouseDown(int x, int y, IMouseMod* pMod) override;     // any button
  void OnMouseDblClick(int x, int y, IMouseMod* pMod) override; // ignored
  bool Draw(IGraphics* pGraphics) override;                     // draws nothing

  // The nine-line information text of the "About" box, computed now.
  static WDL_String AboutText(IPlugBase* plug);

  const char* GetManualURL() const { return mManualURL.Get(); }
  const char* GetChangelogURL() const { return mChangelogURL.Get(); }
  IPopupMenu* GetMenu() { return &mMenu; }

protected:
  static void OpenOrSay(IGraphics* gui, const char* url, const char* caption);

  IPopupMenu mMenu; // rebuilt before every showing
  WDL_String mManualURL;
  WDL_String mChangelogURL;
};

// Version and build date texts fixed when the product is built ("1.2.9", "Jan 19 2021";
// a single-digit day is padded with a blank, "Jan  9 2021").
const char* VelomarkVersionText();
const char* VelomarkBuildDateText();

// The manual and the change log that ship inside the bundle. resourceFolder is the
// bundle's resource folder (Velomark.aaxplugin/Contents/Resources); the result holds file
// paths below it.
struct HelpDocAddresses {
  WDL_String mManual;    // <resources>/doc/manual.html
  WDL_String mChangelog; // <resources>/doc/changelog.html
};
HelpDocAddresses DefaultHelpDocAddresses(const char* resourceFolder);
