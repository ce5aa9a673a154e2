#pragma once

#include <QPixmap>
#include <QWidget>

// A canvas that draws a picture as its backdrop (the orange status bars).
class BackdropCanvas : public QWidget {
    Q_OBJECT

public:
    explicit BackdropCanvas(QWidget *parent = nullptr);

    void SetBackdrop(const QPixmap &picture);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap backdrop;
};
