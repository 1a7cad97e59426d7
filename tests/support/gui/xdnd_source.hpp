// A drag of files from another X client, as a file manager makes it: it owns XdndSelection with
// the files as a "text/uri-list", sends XdndEnter and XdndPosition to the target window and, when
// asked, XdndDrop or XdndLeave. Its connection is served on a thread of its own, so it answers
// the target's requests for the list while the test waits for the target's window.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing::gui {

class XdndSource {
public:
  // On the X display `display` ("" for $DISPLAY), dragging the files of `paths`.
  XdndSource(const std::string &display, const std::vector<std::string> &paths);
  ~XdndSource();
  XdndSource(const XdndSource &) = delete;
  XdndSource &operator=(const XdndSource &) = delete;

  bool connected() const;
  // Enters `target` and moves over it to (x, y) on the screen.
  void hover(std::uint64_t target, int x, int y);
  void leave();
  void drop();
  // Whether the target accepted the drag (its XdndStatus), or finished the drop (XdndFinished),
  // within `limit`.
  bool accepted(std::chrono::milliseconds limit) const;
  bool finished(std::chrono::milliseconds limit) const;
  // How many times the target asked for the list.
  int requests() const;

private:
  struct State;
  std::unique_ptr<State> state_;
};

// "file://" and the path, each byte outside the unreserved set percent-encoded.
std::string file_uri(const std::string &path);

} // namespace velmora::testing::gui
