/*
 * Connects all channels once at setup, then turns each block's side-chain state into the input
 * count that ProcessFloatBlock gets.
 */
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
  // Without a side-chain channel or state pointer, a connected side chain is not counted.
  if (sideChainChans > 0 && sideChainState) {
    if (block.sideChainConnected != *sideChainState) {
      plug.ClearScratch();
      *sideChainState = block.sideChainConnected;
    }
    sideChain = *sideChainState;
  }

  // Two main inputs plus a connected side chain give 3, so inputs[2] is included.
  const int nIn = block.mainInputs + (sideChain ? 1 : 0);
  plug.ProcessFloatBlock(block.inputs, nIn, block.outputs, block.outputChannels, block.nFrames,
                         block.bypass);
}
