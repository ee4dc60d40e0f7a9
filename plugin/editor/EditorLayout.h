// The plug-in window: every control in drawing order, with its bitmap, position,
// parameter and text style, and the list positions of the controls the plug-in drives.
#pragma once

#include "common/WDL_String.h"
#include "plugin/editor/Layout.h"

class IGraphics;
class IPlugBase;
struct IPresetEntry;

// Editor size and redraw rate.
inline constexpr int kEditorWidth = layout::kWidth;
inline constexpr int kEditorHeight = layout::kHeight;
inline constexpr int kEditorFPS = 60;

// Pseudo-parameter index the preset menu sends for "Save as Default".
inline constexpr int kSaveAsDefaultIdx = 24;

// List positions of the controls the plug-in reaches by index; -1 until built.
struct EditorControlIndices {
  int background = -1;
  int outGain = -1; // hidden knob that follows "Out:Gain"
  int presetMenu = -1;
  int power = -1;
  int linkAttackRelease = -1;
  int attack = -1;
  int release = -1;
  int autoRelease = -1;
  int noiseLevel = -1;
  int linkMinMax = -1;
  int minGain = -1;
  int maxGain = -1;
  int idleGain = -1;
  int preDelay = -1;
  int lowCut = -1;
  int highCut = -1;
  int filterFocus = -1;
  int vuModeIndicator = -1;
  int targetLevelText = -1;
  int vuNeedle = -1;
  int vuHoldNeedle = -1;
  int vuLevelNeedle = -1;
  int leftGlass = -1;
  int clipLed = -1;
  int gainNeedle = -1;
  int gainScaleLowText = -1;
  int gainScaleHighText = -1;
  int rightGlass = -1;
  int rightGlassInactive = -1;
  int idleLed = -1;
  int rideLed = -1;
};

// What the layout takes from the plug-in besides its parameters.
struct EditorSettings {
  const char* presetFolder = "";          // where the preset menu's file panels open
  IPresetEntry* factoryDefault = nullptr; // "Reset to Default" copies this entry
  int vuMeterMode = 0;                    // initial frame of the VU-mode indicator
  const char* resourceFolder = "";        // the bundle's resources (help documents)
};

// The bundle's resource folder as the editor sees it: the folder holding the bundle
// (the editor's PluginPath) + "Velomark.aaxplugin/Contents/Resources".
WDL_String EditorResourceFolder(IGraphics* g);

// Construction thread, once per plug-in: creates the 39 controls on g (which owns them)
// and records their positions in *indices.
void BuildVelomarkEditor(IGraphics* g, IPlugBase* plug, const EditorSettings& settings,
                         EditorControlIndices* indices);
