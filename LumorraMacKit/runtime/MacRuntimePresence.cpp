// The lock-host step and the presence loop: publishing the host's presence while remote access is wanted.
#include "LumorraMacKit/runtime/MacRuntime.h"

#include "LumorraCore/async/AsyncError.h"
#include "LumorraCore/async/Cancellation.h"
#include "LumorraCore/async/TaskGroup.h"
#include "LumorraCore/async/Timer.h"
#include "LumorraMacKit/identity/MacHardwareIdentity.h"
#include "LumorraMacKit/remote/MacRemoteSetupError.h"
#include "LumorraRemoteMac/controlplane/HostControlPlaneError.h"
#include "LumorraRemoteMac/controlplane/HostPresenceRenewalPolicy.h"
#include "LumorraPlatform/desktop/DesktopPictureSource.h"
#include "LumorraRemoteMac/privacy/HostCoverCapture.h"
#include "LumorraRemoteMac/privacy/HostCoverPublisher.h"
#include "LumorraRemoteMac/privacy/HostLocalPrivacyCover.h"
#include "LumorraRemoteMac/privacy/HostNearbyPrivacy.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace lumorra::mackit {

namespace asio = core::asio;

struct MacRuntime::CoverWallpaper {
    std::mutex mutex;
    std::optional<std::filesystem::path> file;

    std::optional<std::string> fingerprint() {
        std::scoped_lock lock(mutex);
        if (!file) return std::nullopt;
        return host::HostCoverCapture::fingerprint(*file);
    }
};

namespace {


std::optional<std::string> controlPlaneCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const host::HostControlPlaneError& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

asio::awaitable<void> answerWallpaper(std::weak_ptr<host::HostControlPlaneCoordinator> weak,
                                      protocol::RemoteWallpaperQuery query, std::string hostID,
                                      std::int64_t credentialVersion) {
    auto controlPlane = weak.lock();
    if (!controlPlane) co_return;
    try {
        auto answer = controlPlane->answerWallpaper(std::move(query), std::move(hostID), credentialVersion);
        co_await std::move(answer);
    } catch (...) {
        // a failed answer is dropped; the next request replaces it
    }
}

asio::awaitable<void> uploadCover(std::weak_ptr<host::HostControlPlaneCoordinator> weak, std::vector<std::uint8_t> jpeg,
                                  host::HostPresenceReceipt presence) {
    auto controlPlane = weak.lock();
    if (!controlPlane) std::rethrow_exception(core::cancellationError());
    auto upload = controlPlane->uploadCover(std::move(jpeg), std::move(presence));
    co_await std::move(upload);
}

// The wallpaper is looked up on the main thread first, so the publisher's inspection reads a known file.
asio::awaitable<void> publishCoverAfterLookup(std::shared_ptr<platform::DesktopPictureSource> source,
                                              std::weak_ptr<host::HostCoverPublisher> weakPublisher,
                                              std::function<void(std::optional<std::filesystem::path>)> remember,
                                              protocol::RemoteHostCoverEvent event, host::HostPresenceReceipt receipt) {
    auto lookup = host::HostCoverCapture::wallpaperURL(*source, true);
    std::optional<std::filesystem::path> file = co_await std::move(lookup);
    remember(std::move(file));
    auto publisher = weakPublisher.lock();
    if (!publisher) co_return;
    auto publish = publisher->publish(event, std::move(receipt));
    co_await std::move(publish);
}

}  // namespace

asio::awaitable<void> MacRuntime::becomeLockHost(std::shared_ptr<MacAppModel> model) {
    const auto self = shared_from_this();
    if (agentExiting_) co_return;
    std::optional<host::HostIdentityAccountContext> context;
    std::optional<host::HostCredential> credential;
    std::exception_ptr failure;
    try {
        auto peek = identityStore_->peekOwnerAccountHash();
        const std::optional<std::string> owner = co_await std::move(peek);
        if (!owner) {
            trace(lockHostAgentName_ + " missing identity");
            noticeOnce("no enrolled identity: enrol with remote.bootstrap");
            co_return;
        }
        auto activate = identityStore_->activateAccount(*owner);
        context = co_await std::move(activate);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        trace(lockHostAgentName_ + " failed " + MacRemoteSetupError::code(failure));
        co_return;
    }
    identityAccountContext_ = *context;
    try {
        auto handOver = controlPlane_->activateAccount(*context);
        co_await std::move(handOver);
        auto read = identityStore_->existingCredential(*context);
        credential = co_await std::move(read);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        trace(lockHostAgentName_ + " failed " + MacRemoteSetupError::code(failure));
        co_return;
    }
    if (!credential) {
        trace(lockHostAgentName_ + " missing credential");
        noticeOnce("no host credential: enrol with remote.bootstrap");
        co_return;
    }
    if (rejectedHostCredential_ == RemoteHostCredentialRejection{credential->hostId, credential->credentialVersion}) {
        co_return;
    }
    rejectedHostCredential_.reset();
    // The cover follows the first presence answer of the new binding.
    coverBindingPending_ = true;
    model->setRemoteAccessIntent(true);
    if (!credential->hostId.empty()) model->setPublishedHostId(credential->hostId);
    co_await startHostDiagnosticUpload();
    try {
        applyPermissions(permissions_->current(), model);
    } catch (const std::exception& error) {
        // What presence and availability set up can fail here (the local-privacy observer is a socket
        // of the temporary folder, whose path can be too long): the step fails like the ones above,
        // the agent's loop tries again, and the agent says once why it does not host.
        trace(lockHostAgentName_ + " failed " + MacRemoteSetupError::code(error) + " " + error.what());
        noticeOnce(std::string("not hosting: ") + error.what());
        co_return;
    }
    noticeOnce("waiting for a claim");
}

void MacRuntime::setLockHostReporting(std::string agentName, std::function<void(std::string_view)> notice) {
    lockHostAgentName_ = std::move(agentName);
    lockHostNotice_ = std::move(notice);
}

void MacRuntime::noticeOnce(std::string_view text) {
    if (!lockHostNotice_ || lockHostNoticesSaid_.contains(text)) return;
    lockHostNoticesSaid_.emplace(text);
    lockHostNotice_(text);
}

void MacRuntime::startPresence(const std::shared_ptr<MacAppModel>& model) {
    if (!model->shouldPublishPresence() || presenceTask_ || agentExiting_) return;
    presenceModel_ = model;
    observeLocalPrivacyIfNeeded();
    const core::Uuid generation = core::Uuid::random();
    presenceGeneration_ = generation;
    const std::weak_ptr<MacRuntime> weak = weak_from_this();
    const std::weak_ptr<MacAppModel> weakModel = model;
    presenceTask_ = std::make_shared<core::TaskGroup>(environment_.main);
    presenceTask_->spawn([weak, weakModel, generation] { return presenceLoop(weak, weakModel, generation); });
}

void MacRuntime::stopPresence() {
    if (Task task = std::exchange(wallpaperTask_, nullptr)) task->cancel();
    if (nearbyPrivacy_) nearbyPrivacy_->setEnabled(false);
    presenceGeneration_.reset();
    if (Task task = std::exchange(presenceTask_, nullptr)) task->cancel();
}

void MacRuntime::republishPresenceNow() {
    const std::shared_ptr<MacAppModel> model = presenceModel_.lock();
    if (!presenceTask_ || !model) return;
    if (presenceSleeping_) {
        // The new task's generation fences off the cancelled one while it unwinds.
        if (Task task = std::exchange(presenceTask_, nullptr)) task->cancel();
        presenceSleeping_ = false;
        startPresence(model);
    } else {
        presenceNudged_ = true;
    }
}

asio::awaitable<host::HostPresenceReceipt> MacRuntime::publishPresenceOnce() {
    std::vector<std::string> features;
    if (environment_.windowServer && environment_.runningApplications) {
        const std::optional<std::string> ownBundleID =
            environment_.bundle ? environment_.bundle->infoString("CFBundleIdentifier") : std::nullopt;
        features = host::HostLocalPrivacyCover::presenceFeatures(*environment_.windowServer, ownBundleID,
                                                                 *environment_.runningApplications);
    }
    host::HostNearbyPrivacy& nearby = nearbyPrivacy();
    nearby.setEnabled(std::find(features.begin(), features.end(), host::HostLocalPrivacyCover::activeFeature) !=
                      features.end());
    const MacHardwareIdentity& hardware = MacHardwareIdentity::current();
    const std::shared_ptr<MacAppModel> model = presenceModel_.lock();
    if (!model) std::rethrow_exception(core::cancellationError());
    const std::string version =
        environment_.bundle ? appVersion(*environment_.bundle) : std::string(defaultAppVersion);
    const std::string generation = activeSessionID_.value_or(processGeneration_);
    const bool ready = model->sessionReady();
    host::HostPresenceAvailability availability = model->presenceAvailability();
    const std::optional<std::string> nearbyFeature = nearby.feature();
    auto controlPlane = controlPlane_;
    auto publish = controlPlane->publishPresence(version, generation, ready, std::move(availability),
                                                 hardware.hardwareName, hardware.hardwareModel, hardware.osVersion,
                                                 std::nullopt, nearbyFeature);
    co_return co_await std::move(publish);
}

void MacRuntime::answerWallpaperRequest(const host::HostPresenceReceipt& receipt) {
    if (Task task = std::exchange(wallpaperTask_, nullptr)) task->cancel();
    wallpaperTask_ = std::make_shared<core::TaskGroup>(environment_.main);
    const std::weak_ptr<host::HostControlPlaneCoordinator> weak = controlPlane_;
    wallpaperTask_->spawn([weak, query = *receipt.wallpaperRequest, hostID = receipt.hostId,
                           version = receipt.credentialVersion] { return answerWallpaper(weak, query, hostID, version); });
}

asio::awaitable<void> MacRuntime::presenceLoop(std::weak_ptr<MacRuntime> weak, std::weak_ptr<MacAppModel> weakModel,
                                               core::Uuid generation) {
    // Gone at start: end without touching presenceTask, as agents keep their model for life.
    if (weak.expired() || weakModel.expired()) co_return;
    std::int64_t attempt = 0;
    for (;;) {
        if (co_await core::isCancelled()) break;
        auto self = weak.lock();
        auto model = weakModel.lock();
        if (!self || !model || !model->shouldPublishPresence()) break;
        if (self->presenceGeneration_ != generation) break;
        core::Clock& clock = *self->environment_.clock;
        const core::Duration start = clock.now(core::TimeBase::continuous);
        model.reset();

        std::exception_ptr failure;
        try {
            auto publish = self->publishPresenceOnce();
            self.reset();
            const host::HostPresenceReceipt receipt = co_await std::move(publish);
            self = weak.lock();
            model = weakModel.lock();
            if (!self || !model) break;
            // The phone waits for its release even when this task is over.
            if (receipt.privacyReleaseRequestId) self->relayPrivacyRelease(*receipt.privacyReleaseRequestId, "presence");
            co_await core::throwIfCancelled();
            if (self->presenceGeneration_ != generation) break;
            if (receipt.wallpaperRequest) self->answerWallpaperRequest(receipt);
            model->setLastPresenceSuccessAt(clock.wall());
            self->publishHostStatus(*model);
            self->lastPresenceReceipt_ = receipt;
            if (std::exchange(self->coverBindingPending_, false)) {
                self->publishCover(protocol::RemoteHostCoverEvent::bound, receipt);
            } else if (!self->activeSessionID_) {
                self->publishCover(protocol::RemoteHostCoverEvent::idleTick, receipt);
            }
            if (self->presenceNudged_) {
                self->presenceNudged_ = false;
                attempt = 0;
                continue;
            }
            self->presenceSleeping_ = true;
            const core::Duration delay = host::HostPresenceRenewalPolicy::delay(
                clock.now(core::TimeBase::continuous) - start, self->activeSessionID_.has_value(),
                self->presenceInterval_);
            self.reset();
            model.reset();
            try {
                co_await core::sleep(clock, delay, core::TimeBase::continuous);
            } catch (...) {
                if (auto held = weak.lock()) held->presenceSleeping_ = false;
                throw;
            }
            if (auto held = weak.lock()) held->presenceSleeping_ = false;
            attempt = 0;
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (core::isCancellation(failure)) break;
        const bool cancelled = co_await core::isCancelled();
        self = weak.lock();
        model = weakModel.lock();
        const bool current = !cancelled && self && model && self->presenceGeneration_ == generation;
        const std::optional<std::string> code = controlPlaneCode(failure);
        if (code == host::HostControlPlaneError::credentialRevokedCode) {
            if (current) {
                auto rejected = self->hostCredentialRejected(model);
                co_await std::move(rejected);
            }
            break;
        }
        if (code == host::HostControlPlaneError::rejectedCode) {
            if (current) {
                model->setRemoteAccessIntent(false);
                model->setPhase(RevokedPhase{});
                self->stopAvailability("host_credential_revoked", true);
            }
            break;
        }
        if (!current) break;
        const auto delay = std::chrono::duration_cast<core::Duration>(
            host::HostPresenceRenewalPolicy::retryDelay(attempt, self->activeSessionID_.has_value()));
        self.reset();
        model.reset();
        bool slept = true;
        try {
            co_await core::sleep(clock, delay, core::TimeBase::continuous);
        } catch (...) {
            slept = false;
        }
        if (!slept) break;
        attempt = std::min<std::int64_t>(attempt + 1, 5);
    }
    if (auto self = weak.lock(); self && self->presenceGeneration_ == generation) self->presenceTask_.reset();
}

void MacRuntime::publishCover(protocol::RemoteHostCoverEvent event, host::HostPresenceReceipt receipt) {
    const std::shared_ptr<platform::DesktopPictureSource> source = environment_.desktopPicture;
    if (!source) return;
    if (!coverPublisher_) {
        coverWallpaper_ = std::make_shared<CoverWallpaper>();
        const std::weak_ptr<host::HostControlPlaneCoordinator> weakControlPlane = controlPlane_;
        coverPublisher_ = std::make_shared<host::HostCoverPublisher>(
            environment_.pool, [wallpaper = coverWallpaper_] { return wallpaper->fingerprint(); },
            [source]() { return host::HostCoverCapture::snapshot(*source); },
            [weakControlPlane](std::vector<std::uint8_t> jpeg, host::HostPresenceReceipt presence) {
                return uploadCover(weakControlPlane, std::move(jpeg), std::move(presence));
            },
            *environment_.clock);
        coverTask_ = std::make_shared<core::TaskGroup>(environment_.main);
    }
    auto remember = [weak = std::weak_ptr<CoverWallpaper>(coverWallpaper_)](std::optional<std::filesystem::path> file) {
        if (auto wallpaper = weak.lock()) {
            std::scoped_lock lock(wallpaper->mutex);
            wallpaper->file = std::move(file);
        }
    };
    coverTask_->spawn([source, weakPublisher = std::weak_ptr<host::HostCoverPublisher>(coverPublisher_),
                       remember = std::move(remember), event, receipt = std::move(receipt)] {
        return publishCoverAfterLookup(source, weakPublisher, remember, event, receipt);
    });
}

void MacRuntime::publishCoverAfterSession() {
    if (lastPresenceReceipt_) publishCover(protocol::RemoteHostCoverEvent::sessionEnded, *lastPresenceReceipt_);
}

asio::awaitable<void> MacRuntime::hostCredentialRejected(std::shared_ptr<MacAppModel> model) {
    const auto self = shared_from_this();
    if (!identityAccountContext_) co_return;
    auto read = storedCredential(*identityAccountContext_);
    const std::optional<host::HostCredential> credential = co_await std::move(read);
    if (!credential) co_return;
    trace("host credential rejected version=" + std::to_string(credential->credentialVersion));
    rejectedHostCredential_ = RemoteHostCredentialRejection{credential->hostId, credential->credentialVersion};
    stopPresence();
    stopAvailability("host_credential_revoked", true);
    publishHostStatus(*model);
}

}  // namespace lumorra::mackit
