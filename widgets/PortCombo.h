#pragma once
// The programs' port box: editable, so a device path that no list shows (a pseudo-terminal)
// can be typed, and it says when its list is about to drop down, so the owner can refill it
// with the ports present at that moment.
#include <QComboBox>

class CPortCombo : public QComboBox
{
    Q_OBJECT
public:
    explicit CPortCombo(QWidget* parent = nullptr);
    void showPopup() override;

signals:
    // Emitted just before the list drops down.
    void DropDown();
};
