// One host block through the channel plumbing, the same job for every host binding:
// connect the main inputs (and the side chain when the host supplies one), convert the
// host's float buffers, run the plug-in or its latency-aligned bypass, convert back.
#pragma once

class IPlugBase;

struct HostBlock {
  // The main inputs, followed by the side chain when sideChainConnected.
  const float* const* inputs = nullptr;
  float* const* outputs = nullptr;
  int mainInputs = 0;     // channels of the host's main input
  int outputChannels = 0; // channels of the host's output
  bool sideChainConnected = false;
  bool bypass = false;
  int nFrames = 0; // at most the plug-in's BlockSize()
};

// Construction (host binding): every channel connected, the bypass delay line, scratch
// buffers for blockSize frames.
void PrepareHostChannels(IPlugBase& plug, int blockSize);

// Audio thread, plug-in mutex held; allocates nothing. sideChainState holds the
// connection seen by the previous block: a change clears the scratch buffers once.
// Ignored (may be null) when the plug-in has no side-chain channel.
void RenderHostBlock(IPlugBase& plug, const HostBlock& block, int sideChainChans,
                     bool* sideChainState) noexcept;
