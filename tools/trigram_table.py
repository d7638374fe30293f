"""The letter-trigram tables that secretshape's words' model reads: counts of
each letter (or a word's end) after two others, smoothed and written as
ln P(c | a b) + ln 26 (ln P(end | a b) for the end), in eighths of a nat,
at (a*27+b)*27+c; symbol 26 is a word's edge. Shared by the generators."""
import math

SMOOTH = 0.05
EDGE = 26


def count_trigrams(words):
    count = [0] * 27 ** 3
    for w in words:
        s = [EDGE, EDGE] + [ord(c) - ord("a") for c in w] + [EDGE]
        for i in range(len(s) - 2):
            count[(s[i] * 27 + s[i + 1]) * 27 + s[i + 2]] += 1
    return count


def print_table(count, header):
    values = []
    for ab in range(27 * 27):
        row = count[ab * 27:ab * 27 + 27]
        total = sum(row) + 27 * SMOOTH
        for c in range(27):
            p = (row[c] + SMOOTH) / total
            v = math.log(p) + (math.log(26) if c != EDGE else 0)
            values.append(max(-127, min(127, round(v * 8))))
    for line in header:
        print(line)
    for i in range(0, len(values), 24):
        print("    " + ",".join(str(v) for v in values[i:i + 24]) + ",")
