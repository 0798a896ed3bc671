/*
 * Checks the engine's small fixed-capacity matrices, indexed from 1: VnPeMatrix4d and VnPeMatrix4f
 * of up to 4 by 4, and VnPeMatrix12x8 of up to 12 rows and 8 columns. The tests build matrices
 * from row-major arrays, then multiply, add, divide, transpose, resize and solve them with cholsl.
 * A bad size or operand raises the engine assertion, which EXPECT_VN_ASSERT catches and
 * ExpectMatrixAssertion ties to this module through the last log line. Several cases write a
 * result into one of its own operands to show that the old values are read first.
 */
#include "vnposeng/vnpe_inc/vnpe_matrix.h"

#include <cmath>
#include <limits>

#include "support/engine/FakeHost.h"

namespace
{

class MatrixTest : public VnTest::EngineTest
{
protected:
    // The last assertion named the matrix module.
    void ExpectMatrixAssertion()
    {
        // This stops before back() can be called on an empty log.
        ASSERT_FALSE(host.logTexts().empty());
        EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnpe_matrix:", 0), 0u)
            << host.logTexts().back();
    }

    // Copies a row-major array into a new matrix of the given size, element by element through At.
    static VnPeMatrix12x8 Make(u16 rows, u16 cols, const f64* rowMajor)
    {
        VnPeMatrix12x8 m(rows, cols);
        for (u16 i = 1; i <= rows; ++i)
        {
            for (u16 j = 1; j <= cols; ++j)
            {
                *m.At(i, j) = rowMajor[(i - 1) * cols + (j - 1)];
            }
        }
        return m;
    }
};

TEST_F(MatrixTest, ConstructorsSetTheSizeAndElementsRowByRow)
{
    // A default-constructed matrix is 0 by 0.
    EXPECT_EQ(VnPeMatrix4d().Rows(), 0);
    EXPECT_EQ(VnPeMatrix4d().Cols(), 0);

    const VnPeMatrix4d v3(1.0, 2.0, 3.0);
    // Scalar arguments make a row vector, and a one-index Get reads along it.
    EXPECT_EQ(v3.Rows(), 1);
    EXPECT_EQ(v3.Cols(), 3);
    EXPECT_EQ(v3.Get(3), 3.0);
    EXPECT_EQ(VnPeMatrix4f(1.0f, 2.0f, 3.0f, 4.0f).Cols(), 4);
    EXPECT_EQ(VnPeMatrix4d(5.0).Get(1, 1), 5.0);

    const f64 sq2[4] = {1, 2, 3, 4};
    // The array constructor takes a square size from the array's length: 4 elements give 2 by 2
    // and 16 give 4 by 4.
    const VnPeMatrix4d m2(sq2);
    EXPECT_EQ(m2.Rows(), 2);
    EXPECT_EQ(m2.Cols(), 2);
    EXPECT_EQ(m2.Get(2, 1), 3.0);

    f64 sq4[16];
    for (int k = 0; k < 16; ++k)
    {
        sq4[k] = k;
    }
    const VnPeMatrix4d m4(sq4);
    EXPECT_EQ(m4.Rows(), 4);
    EXPECT_EQ(m4.Get(3, 2), 9.0); // (3 - 1) * 4 + (2 - 1)
}

TEST_F(MatrixTest, MulShapesAndValues)
{
    const f64 a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    const VnPeMatrix4d m(a);
    VnPeMatrix4d col(1.0, 1.0, 2.0);
    // Transposing into itself turns the row into a 3 by 1 column.
    col.Transpose(col);
    ASSERT_EQ(col.Rows(), 3);
    ASSERT_EQ(col.Cols(), 1);

    VnPeMatrix4d r;
    m.Mul(r, col);
    EXPECT_EQ(r.Rows(), 3);
    EXPECT_EQ(r.Cols(), 1);
    // Row 1 is 1 + 2 + 2*3 = 9, and row 3 is 7 + 8 + 2*10 = 35.
    EXPECT_EQ(r.Get(1, 1), 9.0);
    EXPECT_EQ(r.Get(3, 1), 35.0);

    const VnPeMatrix4d row(1.0, 0.0, -1.0);
    row.Mul(r, m);
    EXPECT_EQ(r.Rows(), 1);
    EXPECT_EQ(r.Cols(), 3);
    // The row (1, 0, -1) takes column 1 minus column 3: 1 - 7 = -6, and 3 - 10 = -7.
    EXPECT_EQ(r.Get(1), -6.0);
    EXPECT_EQ(r.Get(3), -7.0);

    // A 3 by 3 times a 1 by 3 has inner sizes 3 and 1, so it asserts.
    EXPECT_VN_ASSERT(m.Mul(r, row));
    ExpectMatrixAssertion();
}

TEST_F(MatrixTest, MulIntoAnOperandUsesTheOldValues)
{
    const f64 a[4] = {1, 2, 3, 4};
    const f64 b[4] = {0, 1, 1, 0};
    VnPeMatrix4d m(a);
    const VnPeMatrix4d swap(b);
    // [1 2; 3 4] times [0 1; 1 0] gives [2 1; 4 3]. This holds only if m's old values are read
    // before m is written.
    m.Mul(m, swap); // columns swapped
    EXPECT_EQ(m.Get(1, 1), 2.0);
    EXPECT_EQ(m.Get(1, 2), 1.0);
    EXPECT_EQ(m.Get(2, 1), 4.0);
    EXPECT_EQ(m.Get(2, 2), 3.0);

    VnPeMatrix12x8 c = Make(2, 2, a);
    const VnPeMatrix12x8 d = Make(2, 2, b);
    // With the swap on the left, the rows change places, giving [3 4; 1 2].
    d.Mul(c, c); // rows swapped
    EXPECT_EQ(*c.At(1, 1), 3.0);
    EXPECT_EQ(*c.At(2, 2), 2.0);
}

TEST_F(MatrixTest, FloatMulSumsInDoubleAndRoundsOnce)
{
    const VnPeMatrix4f row(1e8f, 1.0f, -1e8f);
    VnPeMatrix4f ones(1.0f, 1.0f, 1.0f);
    ones.Transpose(ones);
    VnPeMatrix4f r;
    row.Mul(r, ones);
    // Float spacing near 1e8 is 8, so 1e8 + 1 rounds back to 1e8 in float. Only a double sum keeps
    // the 1.
    EXPECT_EQ(r.Get(1, 1), 1.0f); // a float running sum would lose the 1
}

TEST_F(MatrixTest, ElementWiseOperationsCheckTheirOperands)
{
    const VnPeMatrix4d a(1.0, 2.0);
    const VnPeMatrix4d b(3.0, 5.0);
    VnPeMatrix4d r;
    a.Add(r, b);
    // The element-wise sum is 2 + 5 = 7, the difference 1 - 3 = -2, and the halving 5 / 2 = 2.5.
    EXPECT_EQ(r.Get(2), 7.0);
    a.Sub(r, b);
    EXPECT_EQ(r.Get(1), -2.0);
    b.DivByScalar(r, 2.0);
    EXPECT_EQ(r.Get(2), 2.5);
    b.DivByMatrix(r, VnPeMatrix4d(4.0));
    // Dividing by the 1 by 1 matrix [4] divides every element, giving 3 / 4 = 0.75, and keeps b's
    // two columns.
    EXPECT_EQ(r.Get(1), 0.75);
    EXPECT_EQ(r.Cols(), 2);

    // Mismatched sizes, a zero scalar divisor and b as a divisor all assert, as do row 0 and
    // column 5 out of range.
    EXPECT_VN_ASSERT(a.Add(r, VnPeMatrix4d(1.0, 2.0, 3.0)));
    EXPECT_VN_ASSERT(a.Sub(r, VnPeMatrix4d(1.0)));
    EXPECT_VN_ASSERT(a.DivByScalar(r, 0.0));
    EXPECT_VN_ASSERT(a.DivByMatrix(r, b));
    ExpectMatrixAssertion();
    EXPECT_VN_ASSERT(a.Get(0, 1));
    EXPECT_VN_ASSERT(a.At(1, 5));
}

TEST_F(MatrixTest, TransposeSwapsTheSize)
{
    const VnPeMatrix4d v(1.0, 2.0, 3.0, 4.0);
    VnPeMatrix4d t;
    v.Transpose(t);
    EXPECT_EQ(t.Rows(), 4);
    EXPECT_EQ(t.Cols(), 1);
    EXPECT_EQ(t.Get(4, 1), 4.0);

    // A 12 x 8 kind holds a transpose only when its rows fit in 8 columns.
    VnPeMatrix12x8 tall(9, 2);
    VnPeMatrix12x8 r;
    EXPECT_VN_ASSERT(tall.Transpose(r));
    VnPeMatrix12x8 fits(8, 3);
    *fits.At(8, 3) = 7.0;
    fits.Transpose(r);
    EXPECT_EQ(r.Rows(), 3);
    EXPECT_EQ(r.Cols(), 8);
    EXPECT_EQ(*r.At(3, 8), 7.0);
}

// The 12 rows of (1, i) give the sums 12, 78 and 650 of 1, i and i squared.
TEST_F(MatrixTest, TransposeMulFormsTheNormalMatrixOfTwelveRows)
{
    VnPeMatrix12x8 h(12, 2);
    for (u16 i = 1; i <= 12; ++i)
    {
        *h.At(i, 1) = 1.0;
        *h.At(i, 2) = i;
    }
    VnPeMatrix12x8 n;
    h.TransposeMul(n, h);
    EXPECT_EQ(n.Rows(), 2);
    EXPECT_EQ(n.Cols(), 2);
    EXPECT_EQ(*n.At(1, 1), 12.0);
    EXPECT_EQ(*n.At(1, 2), 78.0); // 1 + ... + 12
    EXPECT_EQ(*n.At(2, 1), 78.0);
    EXPECT_EQ(*n.At(2, 2), 650.0); // 1 + 4 + ... + 144

    // The 2 by 2 result replaces h's 12 by 2 contents, so the products must be read from the old
    // h.
    h.TransposeMul(h, h); // into an operand
    EXPECT_EQ(h.Rows(), 2);
    EXPECT_EQ(*h.At(2, 2), 650.0);
    // 12 rows against 3 rows do not match, so it asserts.
    EXPECT_VN_ASSERT(h.TransposeMul(n, VnPeMatrix12x8(3, 1)));
}

TEST_F(MatrixTest, FloatAndDoubleKindsConvert)
{
    // Converting to float, 1e40 overflows to infinity. 0.1 rounds to float, and converting back
    // keeps the float value rather than 0.1.
    const VnPeMatrix4d d(0.1, 1e40);
    const VnPeMatrix4f f(d);
    EXPECT_EQ(f.Rows(), 1);
    EXPECT_EQ(f.Cols(), 2);
    EXPECT_EQ(f.Get(1), 0.1f);
    EXPECT_EQ(f.Get(2), std::numeric_limits<f32>::infinity());
    const VnPeMatrix4d back(f);
    EXPECT_EQ(back.Get(1), static_cast<f64>(0.1f));
}

TEST_F(MatrixTest, SizeOperationsOfTheLargeKind)
{
    // 13 rows, 9 columns and either size 0 lie outside 1..12 by 1..8.
    const u16 bad[][2] = {{13, 1}, {1, 9}, {0, 1}, {1, 0}};
    VnPeMatrix12x8 m(2, 3);
    *m.At(1, 1) = 4.0;
    for (const auto& size : bad)
    {
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1]);
        EXPECT_VN_ASSERT(static_cast<void>(VnPeMatrix12x8(size[0], size[1])));
        EXPECT_VN_ASSERT(m.SetSize(size[0], size[1]));
        // SetSizeZero gives no assertion for these sizes; the matrix keeps its size and contents.
        m.SetSizeZero(size[0], size[1]); // ignored
        EXPECT_EQ(m.Rows(), 2);
        EXPECT_EQ(m.Cols(), 3);
        EXPECT_EQ(*m.At(1, 1), 4.0);
    }
    ExpectMatrixAssertion();

    // Growing to 12 by 8 keeps (1,1) at 4 and reads 0 at the new far corner.
    m.SetSize(12, 8); // keeps elements
    EXPECT_EQ(*m.At(1, 1), 4.0);
    EXPECT_EQ(*m.At(12, 8), 0.0);
    // A 13th row would pass the capacity, so AddRow asserts at 12 rows.
    EXPECT_VN_ASSERT(m.AddRow());
    // SetSizeZero clears the elements as it resizes; AddRow then brings 11 rows to 12.
    m.SetSizeZero(11, 8);
    EXPECT_EQ(*m.At(1, 1), 0.0);
    m.AddRow();
    EXPECT_EQ(m.Rows(), 12);

    VnPeMatrix12x8 s;
    m.Scale(s, 3.0);
    EXPECT_EQ(s.Rows(), 12);
    EXPECT_EQ(s.Cols(), 8);
}

TEST_F(MatrixTest, CholeskySolvesAPositiveDefiniteSystem)
{
    // The system is A = L L^T with L = [2 0 0; 6 1 0; -8 5 3]. The right-hand side and the
    // solution are 1 by 3 rows.
    const f64 a[9] = {4, 12, -16, 12, 37, -43, -16, -43, 98};
    VnPeMatrix12x8 m = Make(3, 3, a);
    VnPeMatrix12x8 b(1, 3);
    *b.At(1) = 1.0;
    *b.At(2) = 2.0;
    *b.At(3) = 3.0;
    VnPeMatrix12x8 x(1, 3);
    ASSERT_TRUE(cholsl(m, b, x));
    for (int i = 0; i < 3; ++i)
    {
        const f64 ax = a[i * 3] * *x.At(1) + a[i * 3 + 1] * *x.At(2) + a[i * 3 + 2] * *x.At(3);
        // The check multiplies the original A by x rather than m, because cholsl overwrites m
        // below the diagonal.
        EXPECT_NEAR(ax, *b.At(static_cast<u16>(i + 1)), 1e-9);
    }
    // L = [2 0 0; 6 1 0; -8 5 3]: below the diagonal, while diagonal and upper part stay.
    EXPECT_EQ(*m.At(2, 1), 6.0);
    EXPECT_EQ(*m.At(3, 1), -8.0);
    EXPECT_EQ(*m.At(3, 2), 5.0);
    EXPECT_EQ(*m.At(1, 1), 4.0);
    EXPECT_EQ(*m.At(2, 3), -43.0);

    VnPeMatrix12x8 one(1, 1);
    *one.At(1) = 4.0;
    VnPeMatrix12x8 rhs(1, 1);
    *rhs.At(1) = 8.0;
    // The solution may share storage with b: 4x = 8 gives 2.
    ASSERT_TRUE(cholsl(one, rhs, rhs)); // x may be b
    EXPECT_EQ(*rhs.At(1), 2.0);
}

TEST_F(MatrixTest, CholeskyFailsCleanlyWithoutAPositivePivot)
{
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    const struct
    {
        const char* name;
        f64 a[4];
    } cases[] = {
        {"indefinite", {1, 2, 2, 1}}, {"zero pivot", {0, 0, 0, 1}},     {"negative", {-4, 0, 0, 1}},
        {"singular", {1, 1, 1, 1}},   {"not a number", {nan, 0, 0, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeMatrix12x8 m = Make(2, 2, c.a);
        VnPeMatrix12x8 b(1, 2);
        *b.At(1) = 1.0;
        *b.At(2) = 1.0;
        VnPeMatrix12x8 x(1, 2);
        *x.At(1) = 99.0;
        *x.At(2) = 99.0;
        // Each failing case returns false and leaves the solution zeroed, whatever it held, even
        // for a NaN pivot.
        EXPECT_FALSE(cholsl(m, b, x));
        EXPECT_EQ(*x.At(1), 0.0);
        EXPECT_EQ(*x.At(2), 0.0);
    }
    // None of these failures raises an assertion; only the non-square matrix below does.
    EXPECT_TRUE(host.stopReasons().empty());

    VnPeMatrix12x8 wide(2, 3);
    VnPeMatrix12x8 b(1, 3);
    EXPECT_VN_ASSERT(cholsl(wide, b, b));
    ExpectMatrixAssertion();
}

} // namespace
