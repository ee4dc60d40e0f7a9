// velomark render IN... --output-dir DIR: many files, several at once. Each file is rendered
// by a render job of its own in a process of its own, exactly as `velomark render IN OUT`
// with the same options would render it; a failure stays with its file.
#pragma once

#include "tools/velomark/options.h"

#include <ostream>

namespace velomark {

// o.positional holds the inputs. OUT of DIR/NAME.EXT is DIR/NAME.wav, with DIR/NAME.json,
// .png and .csv beside it for --json, --plot and --write-automation. Prints each file's
// report as it finishes (unless -q), one line on `err` for each file that failed, and a
// summary. Returns 0 when every file was rendered, else 1; a failed file leaves none of its
// outputs. Throws CliError for what is wrong before any file is rendered.
int RenderBatch(const Options& o, std::ostream& out, std::ostream& err);

} // namespace velomark
