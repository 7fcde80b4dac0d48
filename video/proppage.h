#pragma once
// The control's property page ("General") and its About box.

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>

class CVideoCtrl;

class CVideoPropPage : public QDialog {
    Q_OBJECT
  public:
    CVideoPropPage(CVideoCtrl& control, QWidget* parent = nullptr);
    // Reads the control's values into the fields.
    void Load();
    // Applies the fields through the control's setters; false (and a message)
    // when a number field does not hold a whole number.
    bool Apply();

    QLineEdit* TimeLimitEdit() const { return m_timeLimit; }
    QComboBox* FrequencyList() const { return m_frequency; }
    QComboBox* SampleBitList() const { return m_sampleBit; }

  private:
    CVideoCtrl& m_control;
    QLineEdit* m_width;
    QLineEdit* m_height;
    QLineEdit* m_timeLimit;
    QComboBox* m_frequency;
    QComboBox* m_channel;
    QComboBox* m_sampleBit;
};

// "Zanth Video Control, Version 2.0" with an OK button.
QDialog* NewVideoAboutBox(QWidget* parent);
