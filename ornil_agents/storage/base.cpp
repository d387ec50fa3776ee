/*
 * Gives the pure virtual operations of the object storage client interface bodies that throw
 * NotImplementedError. The operations stay pure, so a class must still override them before it can
 * be instantiated, and an ordinary virtual call reaches the override.
 */
#include "ornil_agents/storage/base.hpp"

#include "runtime/value/errors.hpp"

namespace ornil_agents::storage {

namespace rt = ornil::rt;

// The base bodies, reached only when an implementation calls them explicitly.
bool BaseObjectStorageClient::object_exists(const std::string&) { throw rt::NotImplementedError(); }
std::string BaseObjectStorageClient::upload(const std::string&, FileStream, std::optional<std::string>,
                                            std::optional<std::string>, std::optional<ObjectMetadata>) {
  throw rt::NotImplementedError();
}
// The parameters are unnamed because the bodies read none of them.
rt::Bytes BaseObjectStorageClient::get(const std::string&) { throw rt::NotImplementedError(); }
void BaseObjectStorageClient::delete_(const std::string&) { throw rt::NotImplementedError(); }
std::string BaseObjectStorageClient::generate_presigned_url(const std::string&, std::int64_t,
                                                            std::optional<ObjectMetadata>) {
  throw rt::NotImplementedError();
}

}  // namespace ornil_agents::storage
