#pragma once
// The recorder program's window: the target of the upload, the control's
// panel, and the page's buttons (post, properties, about).

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include "video/videoctrl.h"

struct RecorderOptions {
    std::vector<std::string> allowedHosts;
    std::map<std::string, std::string> parameters; // as a page gives them
};

// Reads "--allow HOST", "NAME=VALUE" and a launcher URL
// ("zanthvideo:?Host=...&Acceptor=..."); false with `error` set otherwise.
bool ParseRecorderArguments(const std::vector<std::string>& args, RecorderOptions& options,
                            std::string& error);

// Applies the parameters: the stored six directly, the others through the
// control's properties, as a page's script would set them.
void ApplyRecorderParameters(CVideoCtrl& control, const std::map<std::string, std::string>& parameters);

class CRecorderWindow : public QWidget {
    Q_OBJECT
  public:
    explicit CRecorderWindow(const RecorderOptions& options, QWidget* parent = nullptr);
    CVideoCtrl& Control() { return m_control; }
    QLabel* TargetLabel() const { return m_target; }
    QLabel* ResultLabel() const { return m_result; }
    void OnPost();

  private:
    void ShowTarget();

    CVideoCtrl m_control;
    QLabel* m_target;
    QLabel* m_result;
    QPushButton* m_post;
};
