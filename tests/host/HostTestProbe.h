// Shared between the test plug-in inside the test bundle and the tests: what the plug-in
// saw, and a few switches the tests set before creating an instance. The bundle exports
// HostTestProbeGet for the tests' eyes only. One thread at a time (the tests render on the
// thread that drives everything else, unless a test says otherwise).
#pragma once

#include "framework/IPlugBase.h"

class IPlugAAX;

struct HostTestProbe {
  static constexpr int kMaxParamChanges = 256;
  static constexpr int kEventLen = 64;
  static constexpr int kPathLen = 1024;
  static constexpr int kTestLatency = 64;

  // ---- switches ----
  bool throwOnConstruct = false;
  bool withEditor = true;
  int editorWidth = 320;
  int editorHeight = 200;

  // ---- the latest plug-in object ----
  IPlugAAX* plug = nullptr;
  int constructed = 0;
  int destroyed = 0;

  // ---- calls ----
  int resets = 0;
  int blockSizeAtLastReset = 0;
  int paramChanges[kMaxParamChanges] = {};
  int paramChangeCount = 0;
  int windowResizes = 0;

  // ---- the latest block ----
  int processCalls = 0;
  int frames = 0;
  int blockSize = 0;
  bool inConnected[3] = {};
  bool outConnected[2] = {};
  double in1First = 0.0; // first sample the plug-in read on input 1
  ITimeInfo time;        // GetTime inside the block
  int samplePos = 0;

  // ---- the editor ----
  // Order of editor events: 'o' OpenWindow, 'O' OnEditorOpened, 'C' OnEditorClosed,
  // 'c' CloseWindow.
  char events[kEventLen] = {};
  int eventCount = 0;
  void* parentView = nullptr;
  bool containerAtOpen = false;

  // ---- the bundle's own paths, found at construction ----
  bool foundBundle = false;
  char bundleFolder[kPathLen] = {};
  bool foundResources = false;
  char resourcesFolder[kPathLen] = {};

  void AddEvent(char e) {
    if (eventCount < kEventLen - 1)
      events[eventCount++] = e;
  }
};

using HostTestProbeProc = HostTestProbe* (*)();

// Marker the plug-in leaves in an unconnected input 1 after reading it: it survives to the
// next block unless the scratch buffers are cleared.
constexpr double kScratchMarker = 7.0;
