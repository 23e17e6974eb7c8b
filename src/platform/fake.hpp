// In-memory platform for tests of the application core and the views: a clock that
// moves only when told, timers and posted work that run when drained, and a recording
// stand-in for every other concern. Deterministic: nothing happens behind the test's
// back except work that other threads post, which waits for drain().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace tessivo::platform {

class FakeLoop final : public Loop {
 public:
  FakeLoop();

  SteadyTime now() const override;
  WallTime wallNow() const override;
  void post(std::function<void()> fn) override;
  TimerId startTimer(std::chrono::nanoseconds delay, std::function<void()> fn) override;
  void cancelTimer(TimerId id) override;

  // Runs posted work, including work posted meanwhile, until none is left. Returns
  // how many functions ran.
  std::size_t drain();
  // Moves the clock forward by d, firing due timers in time order (the clock reads
  // each one's due time while it runs) and draining posted work after each.
  void advance(std::chrono::nanoseconds d);
  // Drains posted work (waiting for other threads to post) until done() is true or
  // realLimit of real time has passed. Returns done().
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds realLimit = std::chrono::seconds(10));
  // Sets the wall clock (it then moves with advance).
  void setWall(WallTime t);
  std::size_t pendingTimers() const;

 private:
  struct timer {
    SteadyTime due;
    TimerId id;
    std::function<void()> fn;
  };
  mutable std::mutex mu_;
  std::condition_variable posted_;
  SteadyTime now_;
  WallTime wall_;
  std::deque<std::function<void()>> queue_;
  std::vector<timer> timers_;
  TimerId nextId_ = 1;
};

// A clipboard with a change counter. The copy* calls stand for the user copying;
// every answer is posted to the loop, so it arrives at the next drain.
class FakeClipboard final : public Clipboard {
 public:
  explicit FakeClipboard(Loop& loop) : loop_(loop) {}

  void changeCount(std::function<void(std::int64_t)> done) override;
  void readFiles(std::function<void(std::vector<std::string>)> done) override;
  void readImage(std::function<void(tess::Result<ClipImage>)> done) override;
  void readText(std::function<void(std::string)> done) override;
  void readItems(std::function<void(tess::Result<std::vector<ClipItem>>)> done) override;
  void isSensitive(std::function<void(bool)> done) override;
  void setText(const std::string& text) override;
  void setImage(const std::vector<std::uint8_t>& image,
                std::function<void(tess::Status)> done) override;
  void writeFiles(const std::vector<std::string>& paths,
                  std::function<void(tess::Status)> done) override;
  bool seesBackgroundCopies() const override { return backgroundCopies; }

  // What the user copies; each replaces the whole content and moves the counter.
  void copyText(const std::string& text, bool sensitive = false);
  void copyImage(std::vector<std::uint8_t> png, const std::string& alsoText = "");
  void copyFiles(std::vector<std::string> uris);
  void copyItems(std::vector<ClipItem> items);

  // The content now.
  std::string text;
  std::optional<std::vector<std::uint8_t>> image;
  std::vector<std::string> fileURIs;
  std::vector<ClipItem> items;
  bool sensitive = false;
  std::int64_t count = 1;

  bool countAvailable = true;             // false: the counter reads -1
  bool backgroundCopies = true;           // false: copies are seen only while focused
  bool holdFileWrites = false;            // true: writeFiles never answers
  std::optional<tess::Error> writeError;  // writeFiles answers with it
  // Which images setImage decodes (empty: every one); one it does not is refused.
  std::function<bool(const std::vector<std::uint8_t>&)> decodes;
  int contentReads = 0;  // reads of files, image, text or items
  int writes = 0;        // setText, setImage and writeFiles

 private:
  void replace();
  Loop& loop_;
};

struct FakeSystem final : System {
  std::map<std::string, std::string, std::less<>> vars;
  std::string os = "windows";
  std::string device = "Test PC";
  std::string model = "Model X";
  tess::Result<std::string> host = std::string("testhost");
  std::string data;  // the data folder; set by the test to a temporary folder
  tess::Result<std::string> downloads = std::string();
  std::string home;
  std::string temp;
  bool desktop = true;
  bool touch = false;
  bool atLogin = false;

  std::optional<std::string> env(std::string_view name) const override;
  std::string osName() const override { return os; }
  std::string deviceName() const override { return device; }
  std::string deviceModel() const override { return model; }
  tess::Result<std::string> hostName() const override { return host; }
  std::string dataDir() const override { return data; }
  tess::Result<std::string> downloadsDir() const override { return downloads; }
  std::string homeDir() const override { return home; }
  std::string tempDir() const override { return temp; }
  bool desktopAvailable() const override { return desktop; }
  bool touchAvailable() const override { return touch; }
  bool launchedAtLogin() const override { return atLogin; }
};

class FakeEvents final : public Events {
 public:
  const reactive::Signal<LifecycleState>& lifecycle() const override { return life; }
  const reactive::Signal<std::int64_t>& wakeCount() const override { return wake; }
  void onNetworkChange(std::function<void()> fn) override { network_.push_back(std::move(fn)); }
  void onExit(std::function<void(std::function<void()>)> fn) override {
    exit_.push_back(std::move(fn));
  }
  void onShare(std::function<void(std::vector<SharedItem>)> fn) override {
    share_.push_back(std::move(fn));
  }

  void networkChanged();
  void shareItems(const std::vector<SharedItem>& items);
  // Runs every exit handler and waits (in real time, up to limit) until each called
  // its done. Returns whether all did.
  bool exitApp(std::chrono::milliseconds limit = std::chrono::seconds(10));

  reactive::Signal<LifecycleState> life{LifecycleState::active};
  reactive::Signal<std::int64_t> wake{0};

 private:
  std::vector<std::function<void()>> network_;
  std::vector<std::function<void(std::function<void()>)>> exit_;
  std::vector<std::function<void(std::vector<SharedItem>)>> share_;
};

class FakeFeedback final : public Feedback {
 public:
  explicit FakeFeedback(Loop& loop) : loop_(loop) {}

  struct toastRecord {
    ToastTone tone;
    std::string title;
    std::string description;
  };
  struct notificationRecord {
    Notification n;
    std::function<void(const std::string&)> onAction;
  };

  void toast(ToastTone tone, const std::string& title, const std::string& description) override;
  void notify(const Notification& n, std::function<void(const std::string&)> onAction) override;
  void withdraw(const std::string& id) override { withdrawn.push_back(id); }
  void haptic(HapticKind kind) override { haptics.push_back(kind); }
  void requestPermission(std::string_view name, std::function<void(PermissionState)> done) override;
  void permissionStatus(std::string_view name, std::function<void(PermissionState)> done) override;

  std::vector<toastRecord> toasts;
  std::vector<notificationRecord> notifications;
  std::vector<std::string> withdrawn;  // ids, in order
  std::vector<HapticKind> haptics;
  std::map<std::string, PermissionState, std::less<>> permissions;  // absent: unknown
  std::map<std::string, int, std::less<>> requests;                 // prompts asked, by permission
  std::map<std::string, int, std::less<>> queries;                  // states read without prompting

 private:
  Loop& loop_;
};

class FakeFiles final : public Files {
 public:
  explicit FakeFiles(Loop& loop) : loop_(loop) {}

  void pickImages(int max, std::function<void(std::vector<PickedImage>)> done) override;
  void pickFiles(int max, std::function<void(tess::Result<std::vector<PickedFile>>)> done) override;
  tess::Result<PickedFile> fileFromURL(const std::string& uri) override;
  void saveToPhotos(const std::string& name, const std::string& mime, const std::string& path,
                    std::function<void(tess::Result<bool>)> done) override;
  void shareText(const std::string& text) override { sharedTexts.push_back(text); }
  void shareFiles(const std::vector<ShareFile>& files) override { sharedFiles.push_back(files); }
  void reveal(const std::string& folder) override { revealed.push_back(folder); }
  void open(const std::string& path) override { opened.push_back(path); }

  std::vector<PickedImage> images;  // what the image picker answers
  tess::Result<std::vector<PickedFile>> files = std::vector<PickedFile>{};
  std::map<std::string, PickedFile> urlFiles;  // fileFromURL answers; others fail
  tess::Result<bool> photoSave = true;
  std::vector<std::string> photoSaves;  // paths handed to saveToPhotos
  std::vector<std::string> sharedTexts;
  std::vector<std::vector<ShareFile>> sharedFiles;
  std::vector<std::string> revealed;
  std::vector<std::string> opened;
  int pickerMax = 0;  // the max of the last pick

 private:
  Loop& loop_;
};

class FakeDataSync final : public DataSyncService {
 public:
  bool active() const override;
  void update(const ForegroundNote& note) override;
  void stop() override;
  std::vector<ForegroundNote> notes() const;
  bool stopped() const;
  std::function<void()> onTimeout;

 private:
  mutable std::mutex mu_;
  std::vector<ForegroundNote> notes_;
  bool stopped_ = false;
};

class FakeBackground final : public Background {
 public:
  std::function<void()> keepAwake(const std::string& reason, bool display) override;
  bool refreshHostPresent() const override { return refreshHost; }
  void scheduleRefresh(std::chrono::seconds interval) override { refreshEvery = interval; }
  bool dataSyncSupported() override {
    ++syncPrepared;
    return true;
  }
  tess::Result<std::shared_ptr<DataSyncService>> startDataSync(
      const ForegroundNote& note, bool wakeLock, std::function<void()> onTimeout) override;
  void loginItemEnabled(std::function<void(bool)> report) override { report(login); }
  tess::Status setLoginItem(bool on) override {
    if (loginError) return std::unexpected(*loginError);
    login = on;
    return {};
  }
  std::optional<tess::Error> loginError;  // setLoginItem fails with it

  bool refreshHost = false;
  std::optional<std::chrono::seconds> refreshEvery;
  int syncPrepared = 0;
  bool login = false;
  int awakeHeld = 0;  // keep-awakes taken and not released
  int awakeTaken = 0;
  std::string awakeReason;

  // Data-sync starts: the first failStarts attempts fail; every start is recorded.
  int failStarts = 0;
  std::vector<std::shared_ptr<FakeDataSync>> services() const;
  int startAttempts() const;

 private:
  mutable std::mutex mu_;
  int attempts_ = 0;
  std::vector<std::shared_ptr<FakeDataSync>> services_;
};

class FakeServiceDiscovery final : public ServiceDiscovery {
 public:
  bool canDiscover() const override { return available; }
  tess::Status advertise(const std::string& instance, const std::string& type, int port) override;
  void browse(const std::string& type, std::function<void(const ServiceEvent&)> onEvent) override;
  tess::Result<std::vector<std::string>> resolve(const std::string& host) override;

  // Delivers a browse event to every browser.
  void emit(const ServiceEvent& e);

  struct advert {
    std::string instance;
    std::string type;
    int port;
  };
  bool available = true;
  std::vector<advert> adverts;
  std::vector<std::string> browsed;
  std::map<std::string, std::vector<std::string>> hosts;  // resolve answers; others fail
  std::vector<std::string> resolved() const;              // hosts asked for, in order

 private:
  std::vector<std::function<void(const ServiceEvent&)>> browsers_;
  mutable std::mutex mu_;
  std::vector<std::string> resolved_;
};

// Every fake, wired together, with memory storage of the test's choosing.
struct FakePlatform {
  explicit FakePlatform(KeyValueStorage& storage);

  FakeLoop loop;
  FakeSystem system;
  FakeClipboard clipboard{loop};
  FakeEvents events;
  FakeFeedback feedback{loop};
  FakeFiles files{loop};
  FakeBackground background;
  FakeServiceDiscovery dnssd;
  Platform refs;
};

}  // namespace tessivo::platform
