/*
 * Shows a popup menu when its area is clicked and acts on the item chosen: an information box
 * filled from the plug-in's current state, or one of two documents opened through the graphics
 * object. The menu is rebuilt on each click, and the chosen index is matched against the enum of
 * item positions, so both must keep the same order. The document addresses are fixed at
 * construction; DefaultHelpDocAddresses can build them from a resource folder.
 */
#include "controls/IMyHelpMenuExt.h"

#include <cstring>

#include "common/Version.h"
#include "framework/IPlugBase.h"
#include "graphics/IGraphics.h"

#ifndef VELOMARK_BUILD_DATE_TEXT
#error "VELOMARK_BUILD_DATE_TEXT must be defined by the build"
#endif

const char* VelomarkVersionText() {
  return kVelomarkVersionText;
}
const char* VelomarkBuildDateText() {
  return VELOMARK_BUILD_DATE_TEXT;
}

HelpDocAddresses DefaultHelpDocAddresses(const char* resourceFolder) {
  WDL_String base(resourceFolder ? resourceFolder : "");
  const int len = base.GetLength();
  // Adds a slash only where one is lacking, so a folder given with or without it yields the same
  // paths. A null or empty folder gets none and leaves the paths relative.
  if (len > 0 && base.Get()[len - 1] != '/')
    base.Append("/");
  HelpDocAddresses docs;
  docs.mManual.Set(base.Get());
  docs.mManual.Append("doc/manual.html");
  docs.mChangelog.Set(base.Get());
  docs.mChangelog.Append("doc/changelog.html");
  return docs;
}

IMyHelpMenuExt::IMyHelpMenuExt(IPlugBase* plug, IRECT rect, const char* manualURL,
                               const char* changelogURL)
    : IControl(plug, rect, -1, IChannelBlend(kBlendNone, 1.0f)),
      mManualURL(manualURL ? manualURL : ""), mChangelogURL(changelogURL ? changelogURL : "") {}

IMyHelpMenuExt::~IMyHelpMenuExt() {
  mMenu.Clear();
}

WDL_String IMyHelpMenuExt::AboutText(IPlugBase* plug) {
  constexpr int kPieceLen = 255;
  WDL_String text;
  if (!plug)
    return text;

  int inConnected = 0, outConnected = 0;
  for (int i = 0; i < plug->NInChannels(); ++i)
    inConnected += plug->InputConnected(i) ? 1 : 0;
  for (int i = 0; i < plug->NOutChannels(); ++i)
    outConnected += plug->OutputConnected(i) ? 1 : 0;

  WDL_String piece;
  text.SetFormatted(0, "Manufacturer: %s\n", plug->MakerName());
  text.AppendFormatted(0, "Plugin name: %s\n", plug->EffectName());
  text.AppendFormatted(0, "Version: %s\n", VelomarkVersionText());
  text.AppendFormatted(0, "Build date: %s\n", VelomarkBuildDateText());
  text.AppendFormatted(0, "Format: %s %s\n", plug->ApiName(), IPlugBase::ArchName());
  text.AppendFormatted(0, "Host: %s\n", plug->HostNameString().Get());
  // Connected counts come first, totals in brackets: 2 of 4 inputs and 2 of 2 outputs connected
  // read "2-2 (4-2)".
  piece.SetFormatted(kPieceLen, "%d-%d (%d-%d)", inConnected, outConnected, plug->NInChannels(),
                     plug->NOutChannels());
  text.AppendFormatted(0, "Channels: %s\n", piece.Get());
  piece.SetFormatted(kPieceLen, "%d%ssmp", plug->Latency(), " ");
  text.AppendFormatted(0, "Plugin delay: %s\n", piece.Get());
  piece.SetFormatted(kPieceLen, "%.2lf Hz", plug->SampleRate());
  text.AppendFormatted(0, "Sample Rate: %s\n", piece.Get());
  return text;
}

// A document the system cannot open (no browser or opener installed) is a failure the user
// is told of, with the address to open by hand.
void IMyHelpMenuExt::OpenOrSay(IGraphics* gui, const char* url, const char* caption) {
  // A nonzero result counts as opened; only a failure goes on to the message.
  if (gui->OpenURL(url, nullptr, nullptr, nullptr))
    return;
  WDL_String text("Could not open ");
  text.Append(url && url[0] ? url : "the document");
  text.Append(": no program to open it is installed (xdg-open). Open it by hand.");
  gui->ShowMessageBox(text.Get(), caption, 0);
}

void IMyHelpMenuExt::OnMouseDown(int, int, IMouseMod*) {
  IGraphics* gui = GetGUI();
  if (!gui)
    return;
  // The menu object outlives the click, so without clearing it the items would pile up and the
  // positions would no longer match the enum.
  mMenu.Clear();
  mMenu.AddItem("Info", -1, IPopupMenuItem::kTitle);
  // The separator takes up an index of its own, which is why "About ..." is item 2.
  mMenu.AddSeparator();
  mMenu.AddItem("About ...");
  mMenu.AddItem("Open Manual ...");
  mMenu.AddItem("Check Version ...");

  // Only when the call hands back this very menu is the chosen index read; any other result ends
  // the click without action.
  if (gui->CreateIPopupMenu(&mMenu, &mRECT) != &mMenu)
    return;
  switch (mMenu.GetChosenItemIdx()) {
  case kItemAbout: {
    // The local copy keeps the characters behind Get() alive for the whole message box call.
    const WDL_String text = AboutText(mPlug);
    gui->ShowMessageBox(text.Get(), "About", 0);
    break;
  }
  case kItemManual:
    OpenOrSay(gui, mManualURL.Get(), "Open Manual");
    break;
  case kItemChangelog:
    OpenOrSay(gui, mChangelogURL.Get(), "Check Version");
    break;
  default: // the heading
    break;
  }
}

void IMyHelpMenuExt::OnMouseDblClick(int, int, IMouseMod*) {}

bool IMyHelpMenuExt::Draw(IGraphics*) {
  return true;
}
