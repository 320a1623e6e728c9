// What the end-to-end tests of the command line read from its console: the messages of its log lines, checked in
// order.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>

namespace apptest {

// A machine whose devices are registered before the views and the command-line step start.
inline QJsonObject scenario(const QJsonArray& cameras, const QJsonArray& bars)
{
    return {{QStringLiteral("registeredAtStart"), true},
            {QStringLiteral("cameras"), cameras},
            {QStringLiteral("bars"), bars}};
}

// The messages of the console's log lines ("[time][level][category][thread]: message"), one per line, with the
// lines of a message that spans several; the device library's own lines ("[USB] ...", "[USB_SPEED] ...") left out.
inline QStringList messages(const QString& console)
{
    static const QRegularExpression logLine(QStringLiteral(R"(^\[\d{4}-\d\d-\d\d [^\]]*\]\[[A-Z]{3}\]\[[^\]]*\]\[[^\]]*\]: )"));
    QStringList messages;
    for (const QString& line : console.split(u'\n')) {
        const QRegularExpressionMatch match = logLine.match(line);
        if (match.hasMatch())
            messages.append(line.mid(match.capturedLength()));
        else if (!line.startsWith(u'['))
            messages.append(line);
    }
    return messages;
}

// The first of `expected` that `lines` do not hold in this order (other lines may come between them), or "" when
// they hold them all. An entry that starts with "~" is a regular expression for a whole line, the others are lines.
inline QString firstMissing(const QStringList& lines, const QStringList& expected)
{
    qsizetype next = 0;
    for (const QString& entry : expected) {
        const QRegularExpression pattern(entry.startsWith(u'~')
                                             ? QRegularExpression::anchoredPattern(entry.mid(1))
                                             : QRegularExpression::anchoredPattern(QRegularExpression::escape(entry)));
        while (next < lines.size() && !pattern.match(lines.at(next)).hasMatch())
            ++next;
        if (next == lines.size())
            return entry;
        ++next;
    }
    return QString();
}

// The lines of one device of the scenario in the report at the end (reportAtEnd): its state line, its camera part's
// and every write it took, sorted.
inline QStringList reportOf(const QStringList& report, const QString& name)
{
    QStringList lines;
    for (const QString& line : report) {
        if (line.startsWith(QStringLiteral("device %1 ").arg(name))
            || line.startsWith(QStringLiteral("device %1/camera ").arg(name))
            || line.startsWith(QStringLiteral("write %1 ").arg(name))
            || line.startsWith(QStringLiteral("write %1/camera ").arg(name)))
            lines.append(line);
    }
    lines.sort();
    return lines;
}

} // namespace apptest
