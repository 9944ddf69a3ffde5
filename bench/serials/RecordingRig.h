#pragma once
// A recorder the benchmarks write recordings with: its data folder, a clock fixed at
// 2024-01-02 plus `second` seconds (so every run gets its own file name), and what it
// reports when a recording ends.
#include "serials/core/RealTimeRecorder.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTime>

struct RecordingRig
{
    serials::CRecordQueue queue;
    serials::CRealTimeRecorder recorder{queue};
    QString path;   // the file of the recording that ended
    int count = -1; // its record count; -1 until it ends

    RecordingRig(const QString& folder, int second)
    {
        recorder.SetDataPath(folder);
        const QDateTime when = QDateTime(QDate(2024, 1, 2), QTime(0, 0)).addSecs(second);
        recorder.SetClock([when] { return when; });
        QObject::connect(&recorder, &serials::CRealTimeRecorder::RecordingEnded, &recorder,
                         [this](const QString& p, int c) {
                             path = p;
                             count = c;
                         });
    }
};
