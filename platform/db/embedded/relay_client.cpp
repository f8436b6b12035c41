/*
 * Puts a per-client shell around the hub shared by a relay folder. Settings are kept in the client
 * and survive deactivation. Activation builds a fresh inbox from them and attaches it to the hub,
 * which from then on supplies its messages. Sending and listing go straight to the hub.
 */
#include "platform/db/embedded/relay_client.h"

#include <mutex>

#include "base/guid.h"
#include "platform/db/embedded/relay_hub.h"
#include "platform/db/embedded/relay_store.h"

namespace vlqz::db::embedded {
namespace {

class EmbeddedRelayClient : public RelayClient {
 public:
  explicit EmbeddedRelayClient(std::shared_ptr<RelayHub> hub) : hub_(std::move(hub)), guid_(NewGuid()) {}
  ~EmbeddedRelayClient() override { Deactivate(); }

  std::string Guid() const override { return guid_; }

  void SetDescription(std::string description) override {
    std::lock_guard lock(mu_);
    description_ = std::move(description);
    if (inbox_) hub_->SetDescription(inbox_, description_);
  }

  std::string Description() const override {
    std::lock_guard lock(mu_);
    return description_;
  }

  void SetPromiscuous(bool promiscuous) override {
    std::lock_guard lock(mu_);
    promiscuous_ = promiscuous;
    if (inbox_) inbox_->SetPromiscuous(promiscuous);
  }

  bool Promiscuous() const override {
    std::lock_guard lock(mu_);
    return promiscuous_;
  }

  // The inbox is stored only after Attach() returns, so if attaching throws, the client stays
  // inactive and can be activated again.
  void Activate(Executor executor, ReceivedHandler on_received) override {
    std::lock_guard lock(mu_);
    if (inbox_) throw RelayError("Message relay client is already active");
    auto inbox = std::make_shared<RelayInbox>(guid_, promiscuous_, std::move(executor), std::move(on_received));
    hub_->Attach(inbox, description_);
    inbox_ = std::move(inbox);
  }

  void Deactivate() override {
    std::shared_ptr<RelayInbox> inbox;
    {
      // Taking the inbox out under the lock lets one caller do the teardown; a repeated call finds
      // null and returns. Detach() and Close() run unlocked, so a handler that calls back into
      // this client does not block on mu_.
      std::lock_guard lock(mu_);
      inbox = std::move(inbox_);
      inbox_.reset();
    }
    if (!inbox) return;
    hub_->Detach(inbox);
    inbox->Close();
  }

  bool Active() const override {
    std::lock_guard lock(mu_);
    return inbox_ != nullptr;
  }

  void Broadcast(const std::string& message_id, const std::string& text, const std::string& bytes) override {
    if (!Active()) throw RelayError("Message relay client is not active");
    // Receivers see the normalised id: 6f9619ff-... without braces goes out as {6F9619FF-...}.
    auto id = NormalizeGuid(message_id);
    if (!id || !IsBracedGuid(*id)) throw RelayError("Message relay: message id is not a GUID: " + message_id);
    RelayMessage message{guid_, *id, text, bytes};
    hub_->Broadcast(message);
  }

  std::vector<RelayClientInfo> RegisteredClients() const override { return hub_->Clients(); }

 private:
  const std::shared_ptr<RelayHub> hub_;
  const std::string guid_;

  // Guards the three fields below; hub_ and guid_ are const and need no lock.
  mutable std::mutex mu_;
  std::string description_;
  bool promiscuous_ = false;
  std::shared_ptr<RelayInbox> inbox_;  // set while active
};

}  // namespace

std::unique_ptr<RelayClient> OpenRelayClient(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error is dropped here; an unusable folder surfaces as RelayError when the hub is obtained.
  std::filesystem::create_directories(folder, ec);
  return std::make_unique<EmbeddedRelayClient>(RelayHub::For(folder / kRelayFileName));
}

}  // namespace vlqz::db::embedded
