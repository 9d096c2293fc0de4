// What the shell's collaborators reach of the controller. Each collaborator declares its own `Host` interface on
// the one base here, and the controller keeps each collaborator together with the Host it made for it.
#pragma once

#include <memory>
#include <utility>

namespace cvii::shell {

// The base of every collaborator's Host: an interface, never copied, destroyed through the base.
class CollaboratorHost {
public:
    CollaboratorHost() = default;
    CollaboratorHost(const CollaboratorHost&) = delete;
    CollaboratorHost& operator=(const CollaboratorHost&) = delete;
    virtual ~CollaboratorHost() = default;
};

// A collaborator and its Host in one field. The Host is made first and destroyed last, so the collaborator never
// reaches a Host that is gone. `make` builds the collaborator on the Host and returns it by value (it is built in
// place: neither the collaborator nor the Host needs to move).
template <typename Collaborator>
class Hosted {
public:
    using Host = typename Collaborator::Host;

    template <typename Make>
    Hosted(std::unique_ptr<Host> host, Make&& make)
        : host_(std::move(host))
        , collaborator_(std::forward<Make>(make)(*host_))
    {
    }
    Hosted(const Hosted&) = delete;
    Hosted& operator=(const Hosted&) = delete;

    Collaborator& operator*() { return collaborator_; }
    const Collaborator& operator*() const { return collaborator_; }
    Collaborator* operator->() { return &collaborator_; }
    const Collaborator* operator->() const { return &collaborator_; }
    Host& host() { return *host_; }

private:
    const std::unique_ptr<Host> host_;
    Collaborator collaborator_;
};

} // namespace cvii::shell
