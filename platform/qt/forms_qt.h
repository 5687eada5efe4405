#pragma once
// The Qt window behind a form, and the layer's own access to forms and the
// application. Internal to platform/qt.

#include "../forms.h"

#include <QWidget>

#include <functional>

class QEventLoop;

class FormWidget : public QWidget {
public:
    explicit FormWidget(TCustomForm* form);
    TCustomForm* Form() const { return form_; }
    QEventLoop* modalLoop = nullptr;  // set while the form is shown modally

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool event(QEvent* e) override;

private:
    void MouseButton(const TMouseEvent& handler, QMouseEvent* e);
    TCustomForm* form_;
};

struct FormAccess {
    static FormWidget* Widget(const TCustomForm* form);
    static void WhenModalShown(std::function<void(TCustomForm*)> action);
    static void ModalShown(TCustomForm* form);
};

struct ApplicationAccess {
    static void HideFromTaskbar();
    static void Reset();  // destroys every form: for tests
};
