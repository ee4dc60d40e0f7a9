#include "host/HostBlock.h"

#include "framework/IPlugBase.h"

void PrepareHostChannels(IPlugBase& plug, int blockSize) {
  plug.ConnectInputs(0, plug.NInChannels(), true);
  plug.ConnectOutputs(0, plug.NOutChannels(), true);
  plug.CreateChannelDelay();
  plug.SetBlockSize(blockSize);
}

void RenderHostBlock(IPlugBase& plug, const HostBlock& block, int sideChainChans,
                     bool* sideChainState) noexcept {
  bool sideChain = false;
  if (sideChainChans > 0 && sideChainState) {
    if (block.sideChainConnected != *sideChainState) {
      plug.ClearScratch();
      *sideChainState = block.sideChainConnected;
    }
    sideChain = *sideChainState;
  }

  const int nInputs = plug.NInChannels();
  const int nOutputs = plug.NOutChannels();
  const int nIn = block.mainInputs + (sideChain ? 1 : 0);
  plug.ConnectChannels(nIn, block.outputChannels);
  plug.FeedInputs(0, nInputs, const_cast<float**>(block.inputs), block.nFrames);
  plug.RouteOutputs(0, nOutputs, const_cast<float**>(block.outputs));

  if (block.bypass)
    plug.BypassBlock(block.nFrames);
  else
    plug.ProcessBlock(block.nFrames);
}
