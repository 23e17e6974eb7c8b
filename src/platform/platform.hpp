// Everything the application core needs of its surroundings, one reference per
// concern. The desktop build fills it with the Qt implementations; tests with the
// fakes of fake.hpp.
#pragma once

#include "platform/background.hpp"
#include "platform/clipboard.hpp"
#include "platform/dnssd.hpp"
#include "platform/events.hpp"
#include "platform/feedback.hpp"
#include "platform/files.hpp"
#include "platform/loop.hpp"
#include "platform/system.hpp"

namespace tessivo {
class KeyValueStorage;
}

namespace tessivo::platform {

struct Platform {
  Loop& loop;
  System& system;
  KeyValueStorage& storage;  // the records that survive a restart
  Clipboard& clipboard;
  Events& events;
  Feedback& feedback;
  Files& files;
  Background& background;
  ServiceDiscovery& dnssd;
};

}  // namespace tessivo::platform
