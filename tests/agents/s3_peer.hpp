// s3rver behind the signature-checking front (tests/support/s3_peer.mjs), started for a suite, and
// the minio JS client (tests/peers/s3_minio_check.mjs) for reading and writing objects the way
// another program does.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ornil_agents/storage/clients/minio_client.hpp"
#include "runtime/value/json.hpp"
#include "tests/support/node_peer.hpp"

namespace s3_test {

class S3Peer {
 public:
  S3Peer() : node_({"tests/support/s3_peer.mjs"}) {
    const std::string ready = node_.read_line();
    if (ready.rfind("READY ", 0) != 0) throw std::runtime_error("s3 peer did not start: " + ready);
    port_ = ready.substr(6);
  }

  std::string endpoint() const { return "127.0.0.1:" + port_; }
  ornil_agents::storage::clients::MinioConfig config(std::string bucket,
                                                     std::string secret = "S3RVER") const {
    return {.endpoint = endpoint(),
            .access_key = "S3RVER",
            .secret_key = std::move(secret),
            .bucket = std::move(bucket),
            .secure = false};
  }

  // {"size", "contentType", "metadata", "body" (base64)} of an object, as the minio JS client reads it.
  ornil::rt::Value minio_stat(const std::string& bucket, const std::string& key) const {
    return minio({bucket, "stat", key});
  }
  void minio_put(const std::string& bucket, const std::string& key, const std::string& base64_body,
                 const std::string& content_type) const {
    minio({bucket, "put", key, base64_body, content_type});
  }
  // The keys of the objects under a prefix, as the minio JS client lists them.
  std::vector<std::string> minio_list(const std::string& bucket, const std::string& prefix) const {
    const ornil::rt::Value listed = minio({bucket, "list", prefix}, '[');
    std::vector<std::string> keys;
    for (const ornil::rt::Value& key : listed.as_list()) keys.push_back(key.as_text());
    return keys;
  }

 private:
  // The check's one JSON line, which starts with `opening`.
  ornil::rt::Value minio(std::vector<std::string> args, char opening = '{') const {
    args.insert(args.begin(), {"tests/peers/s3_minio_check.mjs", port_});
    ornil::testing::NodePeer check(std::move(args));
    const std::string line = check.read_line();
    if (line.empty() || line[0] != opening) throw std::runtime_error("minio check failed: " + line);
    return ornil::rt::parse_json(line);
  }

  ornil::testing::NodePeer node_;
  std::string port_;
};

}  // namespace s3_test
