// Where the plug-in's editor object comes from. The plug-in asks for it once, during
// construction; the editor then lives as long as the plug-in.
#pragma once

class IGraphics;
class IPlugBase;

using VelomarkEditorFactory = IGraphics* (*)(IPlugBase* plug, int width, int height, int fps,
                                             const char* bundleID);

// Construction thread: a new editor for plug: the window binding (IGraphicsMac), which
// opens its views in the process's window system and loads its images from the bundle it
// was loaded from, unless a test installed another factory.
IGraphics* MakeVelomarkEditor(IPlugBase* plug, int width, int height, int fps,
                              const char* bundleID);

// Replaces the factory (null restores the window binding). Call it before plug-ins are
// constructed; it is read once per construction.
void SetVelomarkEditorFactory(VelomarkEditorFactory factory);
