#pragma once
#include <QObject>

namespace qz {

class Program;

// The `spot` carrier: fetches and paints the banner after a list download.
class BannerFetcher : public QObject {
    Q_OBJECT
public:
    explicit BannerFetcher(Program &program);
    ~BannerFetcher() override;

    // Loading `spot`: does nothing while it is loaded.
    void load();

protected:
    Program &m_program;
};

} // namespace qz
