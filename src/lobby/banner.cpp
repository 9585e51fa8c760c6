#include "lobby/banner.h"
#include "app/program.h"

namespace qz {

BannerFetcher::BannerFetcher(Program &program) : m_program(program) {}
BannerFetcher::~BannerFetcher() = default;
void BannerFetcher::load() {}

} // namespace qz
