#include "net/peer_service.h"
#include "app/program.h"

namespace qz {

PeerService::PeerService(Program &program) : m_program(program) {}
PeerService::~PeerService() = default;

} // namespace qz
