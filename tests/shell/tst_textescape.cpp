// The control-character escape that every console and log copy goes through: control characters, every character a
// Unicode-aware reader ends a line at, and the invisible format characters (bidirectional controls, zero-width
// characters).
#include "testmain.h"
#include "textescape.h"

#include <QTest>

using utils::LineBreaks;

class TestTextEscape : public QObject
{
    Q_OBJECT

private slots:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("keepingLineBreaks");
        QTest::addColumn<QString>("escapingLineBreaks");

        // Quotes, percent signs and backslashes pass; a backslash is not doubled.
        QTest::newRow("plain text") << QStringLiteral("Kato 280 \"x\" \\ 100%") << QStringLiteral("Kato 280 \"x\" \\ 100%")
                                    << QStringLiteral("Kato 280 \"x\" \\ 100%");
        // The tab is a control character too, but is left alone in both modes.
        QTest::newRow("tab passes") << QStringLiteral("a\tb") << QStringLiteral("a\tb") << QStringLiteral("a\tb");
        // The carriage return is escaped in both modes, even right before a line feed that is
        // kept. Both have short forms, \r and \n, not \x0d and \x0a.
        QTest::newRow("line breaks") << QStringLiteral("one\ntwo\r\n") << QStringLiteral("one\ntwo\\r\n")
                                     << QStringLiteral("one\\ntwo\\r\\n");
        QTest::newRow("terminal escape") << QStringLiteral("\x1b[2J\x1b]0;title\x07")
                                         << QStringLiteral("\\x1b[2J\\x1b]0;title\\x07")
                                         << QStringLiteral("\\x1b[2J\\x1b]0;title\\x07");
        // Space and tilde are the nearest neighbours of the escaped ranges, U+0020 after U+001F
        // and U+007E before U+007F, and must pass.
        QTest::newRow("C0 edges and DEL") << QString::fromUtf16(u"\u0001\u001f\u007f ~")
                                          << QStringLiteral("\\x01\\x1f\\x7f ~") << QStringLiteral("\\x01\\x1f\\x7f ~");
        // U+00A0 comes right after the last C1 control, U+009F. In the expected text a doubled
        // backslash spells out an escape, while the single one before 00a0 is the character
        // itself.
        QTest::newRow("C1 controls, no-break space passes")
            << QString::fromUtf16(u"\u0085\u009b31m\u009f\u00a0")
            << QString::fromUtf16(u"\\u0085\\u009b31m\\u009f\u00a0")
            << QString::fromUtf16(u"\\u0085\\u009b31m\\u009f\u00a0");
        // A name that turns the text after it around, or hides characters, shows what it holds.
        QTest::newRow("bidirectional controls")
            << QString::fromUtf16(u"Bar \u202egnp.exe\u202c \u2066x\u2069 \u200f")
            << QString::fromUtf16(u"Bar \\u202egnp.exe\\u202c \\u2066x\\u2069 \\u200f")
            << QString::fromUtf16(u"Bar \\u202egnp.exe\\u202c \\u2066x\\u2069 \\u200f");
        // Every break a Unicode-aware reader splits lines at (Python's splitlines, log viewers) but the line feed
        // the program writes itself: none may start a line of its own in either mode.
        QTest::newRow("Unicode line breaks")
            << QString::fromUtf16(u"a\u000bb\u000cc\u001cd\u001de\u001ef\u0085g\u2028h\u2029i")
            << QStringLiteral("a\\x0bb\\x0cc\\x1cd\\x1de\\x1ef\\u0085g\\u2028h\\u2029i")
            << QStringLiteral("a\\x0bb\\x0cc\\x1cd\\x1de\\x1ef\\u0085g\\u2028h\\u2029i");
        QTest::newRow("separators, forged line")
            << QString::fromUtf16(u"x\u2028=== Done ===\u2029") << QStringLiteral("x\\u2028=== Done ===\\u2029")
            << QStringLiteral("x\\u2028=== Done ===\\u2029");
        // U+200F is not in this row; the shorter row above has it.
        QTest::newRow("every bidirectional control")
            << QString::fromUtf16(u"\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069\u200e\u061c")
            << QStringLiteral("\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069\\u200e\\u061c")
            << QStringLiteral("\\u202a\\u202b\\u202c\\u202d\\u202e\\u2066\\u2067\\u2068\\u2069\\u200e\\u061c");
        // Spaces of other widths are text, not breaks.
        QTest::newRow("wide spaces pass") << QString::fromUtf16(u"a\u2003b\u3000c\u2027d")
                                          << QString::fromUtf16(u"a\u2003b\u3000c\u2027d")
                                          << QString::fromUtf16(u"a\u2003b\u3000c\u2027d");
        // U+FEFF stands last because fromUtf16() would take it for a byte order mark at the start
        // and drop it.
        QTest::newRow("zero-width characters")
            << QString::fromUtf16(u"Ka\u200bto\u200d2\u2060\ufeff") << QStringLiteral("Ka\\u200bto\\u200d2\\u2060\\ufeff")
            << QStringLiteral("Ka\\u200bto\\u200d2\\u2060\\ufeff");
        QTest::newRow("invisible tags beyond the first plane")
            << QString::fromUtf16(u"Kato\U000E0041\U000E007F") << QStringLiteral("Kato\\U000e0041\\U000e007f")
            << QStringLiteral("Kato\\U000e0041\\U000e007f");
        // The camera sign is a surrogate pair as well, so being beyond the first plane is no
        // reason to escape.
        QTest::newRow("other scripts pass") << QString::fromUtf16(u"Caméra 会议 \U0001F4F7")
                                            << QString::fromUtf16(u"Caméra 会议 \U0001F4F7")
                                            << QString::fromUtf16(u"Caméra 会议 \U0001F4F7");
    }

    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, keepingLineBreaks);
        QFETCH(QString, escapingLineBreaks);
        QCOMPARE(utils::escapeControlCharacters(text), keepingLineBreaks);
        QCOMPARE(utils::escapeControlCharacters(text, LineBreaks::Escape), escapingLineBreaks);
    }

    // Compares addresses, not characters: with nothing to escape, the result must share the buffer
    // of the argument. An equal copy would fail. constData() is used because it does not detach a
    // shared string.
    void cleanTextIsNotCopied()
    {
        const QString text = QStringLiteral("nothing to escape");
        QCOMPARE(utils::escapeControlCharacters(text).constData(), text.constData());
    }
};

NORVA_TEST_GUILESS_MAIN(TestTextEscape)
#include "tst_textescape.moc"
