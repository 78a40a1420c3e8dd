// The files an export writes. Every page goes to a temp file "vsk<N>.tmp" beside its
// name, created exclusively; the pages are renamed into place when the export ends, so
// no page is seen half written, a link planted on a page's name is replaced rather
// than followed, and two runs writing the same names leave each page whole.
//
// Pages after the first take the names NextNumberedFileName makes from the
// destination. A page name that is the source itself, or the name of a page already
// written, is refused before the page is written, and the export then writes nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/result_codes.h"

namespace krpls::core {
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {

struct PageFiles {
  std::string source;  // the source file ("" for none)
  std::string name;    // the page being written
  std::string temp;    // its temp file; "" while the page goes to a caller's stream
  std::vector<std::pair<std::string, std::string>> complete;  // temp file, page name
  bool refused = false;  // a page name was refused: nothing is put in place
};

// A new temp file beside name, created exclusively with a 64 KiB window: 0 with *stream
// and *temp set, or the open error.
[[nodiscard]] Result CreateTempFileBeside(const std::string& name, core::Stream** stream,
                                          std::string* temp);

// The page being written is complete (its stream already closed): it waits for
// PutPagesInPlace.
void KeepCompletePage(PageFiles& files);

// The next page's name and temp file: 0 with *stream open on it; -1001 when the name is
// the source or a page already written (files.refused is set); the temp file's error.
[[nodiscard]] Result StartNextPageFile(PageFiles& files, core::Stream** stream);

// The end of the export, whose result is given (its streams closed). The complete pages
// go in place, and the page being written too when result is 0 and stopped (when given)
// does not answer true once its bytes are on the disk (-1011 then); a page left
// unfinished is removed. After a refusal nothing goes in place. The result, or the
// first error of putting a page in place.
[[nodiscard]] Result PutPagesInPlace(PageFiles& files, Result result,
                                     const std::function<bool()>& stopped = {});

// Removes every temp file: nothing goes in place.
void DiscardPageFiles(PageFiles& files);

// What the last PutPagesInPlace of a run that failed left, for the run's message: the
// number of the page that failed (1 for the first; 0 when no page failed) and the page
// files put in place, in page order. ForgetPageOutcome clears it as an export starts.
struct PageOutcome {
  int failedPage = 0;
  std::vector<std::string> placed;
};
[[nodiscard]] const PageOutcome& LastPageOutcome();
void ForgetPageOutcome();

}  // namespace krpls::engine
