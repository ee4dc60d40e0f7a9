// The About box reads the connected channels and the latency on the editor's thread while
// the audio thread rewrites them every block (the side chain comes and goes, the latency
// follows the look-ahead). Run under the thread sanitizer: it reports any unsafe read.
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "ControlsFixture.h"
#include "controls/IMyHelpMenuExt.h"

namespace {

// The "Channels" and "Plugin delay" lines of an About text.
std::string ChannelsAndDelay(const std::string& text) {
  const size_t from = text.find("Channels: ");
  const size_t to = text.find("Sample Rate: ");
  return from == std::string::npos || to == std::string::npos ? text : text.substr(from, to - from);
}

TEST(HelpMenuThreads, AboutTextReadsWhatTheAudioThreadWritesSafely) {
  ProductPlug plug;
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    // As the host binding's render callback: the side chain (input 2) toggles each block.
    for (bool sideChain = false; !stop.load(); sideChain = !sideChain) {
      WDL_MutexLock lock(&plug.mMutex);
      plug.ConnectInputs(0, 2, true);
      plug.ConnectInputs(2, 1, sideChain);
      plug.ConnectOutputs(0, 2, true);
      plug.SetLatency(sideChain ? 441 : 0);
      blocks.fetch_add(1);
    }
  });

  // The editor's thread opens the box until it has seen both states, and at least some
  // hundred blocks went by meanwhile.
  const std::set<std::string> valid = {
      "Channels: 3-2 (3-2)\nPlugin delay: 441 smp\n", "Channels: 2-2 (3-2)\nPlugin delay: 0 smp\n",
      "Channels: 3-2 (3-2)\nPlugin delay: 0 smp\n", "Channels: 2-2 (3-2)\nPlugin delay: 441 smp\n"};
  std::set<std::string> seen;
  while (blocks.load() == 0)
    std::this_thread::yield(); // nothing is connected before the first block
  const int start = blocks.load();
  while (seen.size() < 2 || blocks.load() - start < 200) {
    const std::string lines = ChannelsAndDelay(IMyHelpMenuExt::AboutText(&plug).Get());
    if (!valid.count(lines)) {
      ADD_FAILURE() << lines;
      break;
    }
    seen.insert(lines.substr(0, lines.find('\n')));
  }
  stop = true;
  audio.join();
}

} // namespace
