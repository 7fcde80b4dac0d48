#pragma once

// The log views: one view per service log (features 35 to 48), each showing the log's text
// scrolled to its end, its history files in the combo box, and emptying, deleting and opening
// the selected file.

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <string>
#include <vector>

#include "admin/kit/kitview.h"

// The log file each log feature shows ("smtp.log" for 36); empty for other features.
std::string LogFileOfFeature(int feature);
// The history files of the server's ";"-separated list in the order the combo box lists them:
// the log itself dropped (in any case), the rest ordered by the number after the last "."
// (0 without one), equal numbers in the server's order.
std::vector<std::string> OrderLogBackups(const std::string& list, const std::string& logFile);

class CLogView : public CKitView {
  public:
    CLogView(IViewConnection* connection, std::string logFile, QWidget* parent = nullptr);

    // Fetches the log and its history list; the log becomes the selected entry.
    void Refresh() override;
    void OnSelchangeLogFile();
    void OnEmpty();
    void OnDelete();
    void OnOpen();

    QComboBox* Files() const { return m_files; }
    QPlainTextEdit* Text() const { return m_text; }
    // The name of the file Open writes: the log's stem and "_log.txt".
    std::string TempFileName() const;

  private:
    void ShowText(const std::string& content);
    std::string SelectedFile() const;

    std::string m_logFile;
    QComboBox* m_files;
    QPlainTextEdit* m_text;
};
