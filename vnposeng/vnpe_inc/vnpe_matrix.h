// Small dense matrices of fixed capacity for the navigation filter. Nothing here allocates: every
// matrix lives in its owner or on the stack and every result goes into a caller's matrix.
// Indices are 1-based; element (i, j) sits at (i - 1) * stride + (j - 1) whatever the current
// size, and a one-row matrix serves as a vector whose element i is flat position i - 1.
#ifndef VNPE_MATRIX_H
#define VNPE_MATRIX_H

#include <cstring>

#include "vntypes.h"
#include "vn_frame/vnutils/vnutl_utils.h"

#define VNPE_MATRIX_MODULE "vnpe_matrix"

// Storage, size and the arithmetic shared by every kind. D is the concrete kind: operands and
// results are always of the same kind. Each operation writes the result's elements, then its
// size, and returns the result; a result may be one of the operands.
template <class D, typename T, u16 R, u16 C> class VnPeMatrixBase
{
public:
    enum
    {
        kMaxRows = R,
        kMaxCols = C,
        kStride = C,
    };

    u16 Rows() const { return m_usRows; }
    u16 Cols() const { return m_usCols; }

    // Element (i, j) and element i of a vector, checked against the capacity.
    T* At(u16 i, u16 j)
    {
        CheckIndex(i, j);
        return &m_aElem[(i - 1) * C + (j - 1)];
    }
    const T* At(u16 i, u16 j) const
    {
        CheckIndex(i, j);
        return &m_aElem[(i - 1) * C + (j - 1)];
    }
    T* At(u16 i) { return At(1, i); }
    const T* At(u16 i) const { return At(1, i); }
    T Get(u16 i, u16 j) const { return *At(i, j); }
    T Get(u16 i) const { return *At(1, i); }

    D& Add(D& result, const D& b) const { return Combine(result, b, 1); }
    D& Sub(D& result, const D& b) const { return Combine(result, b, -1); }

    D& Mul(D& result, const D& b) const
    {
        VN_ASSERT(VNPE_MATRIX_MODULE, m_usCols == b.m_usRows);
        if (&result == &Self() || &result == &b)
        {
            D product;
            MulInto(product, b);
            return result = product;
        }
        MulInto(result, b);
        return result;
    }

    D& DivByMatrix(D& result, const D& s) const
    {
        VN_ASSERT(VNPE_MATRIX_MODULE, s.m_usRows == 1 && s.m_usCols == 1);
        return Divide(result, s.m_aElem[0]);
    }

    D& DivByScalar(D& result, T s) const
    {
        VN_ASSERT(VNPE_MATRIX_MODULE, s != 0);
        return Divide(result, s);
    }

    D& Transpose(D& result) const
    {
        // The transposed shape must fit the capacity (a 12 x 8 kind holds at most 8 rows here).
        VN_ASSERT(VNPE_MATRIX_MODULE, m_usRows <= C && m_usCols <= R);
        if (&result == &Self())
        {
            D transposed;
            TransposeInto(transposed);
            return result = transposed;
        }
        TransposeInto(result);
        return result;
    }

    // this' x b without forming this' (which a 12 x 8 kind of more than 8 rows cannot hold):
    // the normal matrices H' H of the least-squares and DOP work.
    D& TransposeMul(D& result, const D& b) const
    {
        VN_ASSERT(VNPE_MATRIX_MODULE, m_usRows == b.m_usRows);
        if (&result == &Self() || &result == &b)
        {
            D product;
            TransposeMulInto(product, b);
            return result = product;
        }
        TransposeMulInto(result, b);
        return result;
    }

protected:
    // Elements untouched: the kinds decide what a fresh matrix holds.
    VnPeMatrixBase() {}

    void SetShape(u16 rows, u16 cols)
    {
        m_usRows = rows;
        m_usCols = cols;
    }
    T& El(u16 i, u16 j) { return m_aElem[(i - 1) * C + (j - 1)]; }
    const T& El(u16 i, u16 j) const { return m_aElem[(i - 1) * C + (j - 1)]; }

    T m_aElem[R * C];
    u16 m_usRows;
    u16 m_usCols;

private:
    const D& Self() const { return static_cast<const D&>(*this); }

    void CheckIndex(u16 i, u16 j) const
    {
        VN_ASSERT(VNPE_MATRIX_MODULE, i >= 1 && j >= 1 && i <= R && j <= C);
    }

    D& Combine(D& result, const D& b, int sign) const
    {
        VN_ASSERT(VNPE_MATRIX_MODULE, m_usRows == b.m_usRows && m_usCols == b.m_usCols);
        for (u16 i = 1; i <= m_usRows; ++i)
        {
            for (u16 j = 1; j <= m_usCols; ++j)
            {
                result.El(i, j) = sign > 0 ? El(i, j) + b.El(i, j) : El(i, j) - b.El(i, j);
            }
        }
        result.SetShape(m_usRows, m_usCols);
        return result;
    }

    D& Divide(D& result, T s) const
    {
        for (u16 i = 1; i <= m_usRows; ++i)
        {
            for (u16 j = 1; j <= m_usCols; ++j)
            {
                result.El(i, j) = El(i, j) / s;
            }
        }
        result.SetShape(m_usRows, m_usCols);
        return result;
    }

    // Sums in double for every kind, in increasing k; the float kind rounds on store.
    void MulInto(D& result, const D& b) const
    {
        for (u16 i = 1; i <= m_usRows; ++i)
        {
            for (u16 j = 1; j <= b.m_usCols; ++j)
            {
                f64 sum = 0.0;
                for (u16 k = 1; k <= m_usCols; ++k)
                {
                    sum += static_cast<f64>(El(i, k)) * static_cast<f64>(b.El(k, j));
                }
                result.El(i, j) = static_cast<T>(sum);
            }
        }
        result.SetShape(m_usRows, b.m_usCols);
    }

    void TransposeMulInto(D& result, const D& b) const
    {
        for (u16 i = 1; i <= m_usCols; ++i)
        {
            for (u16 j = 1; j <= b.m_usCols; ++j)
            {
                f64 sum = 0.0;
                for (u16 k = 1; k <= m_usRows; ++k)
                {
                    sum += static_cast<f64>(El(k, i)) * static_cast<f64>(b.El(k, j));
                }
                result.El(i, j) = static_cast<T>(sum);
            }
        }
        result.SetShape(m_usCols, b.m_usCols);
    }

    void TransposeInto(D& result) const
    {
        for (u16 i = 1; i <= m_usRows; ++i)
        {
            for (u16 j = 1; j <= m_usCols; ++j)
            {
                result.El(j, i) = El(i, j);
            }
        }
        result.SetShape(m_usCols, m_usRows);
    }

    template <class, typename, u16, u16> friend class VnPeMatrixBase;
};

// The 4 x 4 kinds: rotations, lines of sight and satellite geometry.
template <typename T> class VnPeMatrix4 : public VnPeMatrixBase<VnPeMatrix4<T>, T, 4, 4>
{
    typedef VnPeMatrixBase<VnPeMatrix4<T>, T, 4, 4> Base;

public:
    // Empty: 0 x 0.
    VnPeMatrix4() { Base::SetShape(0, 0); }
    // Row vectors of 1 to 4 values.
    explicit VnPeMatrix4(T a) { SetRow(1, &a); }
    VnPeMatrix4(T a, T b)
    {
        const T v[] = {a, b};
        SetRow(2, v);
    }
    VnPeMatrix4(T a, T b, T c)
    {
        const T v[] = {a, b, c};
        SetRow(3, v);
    }
    VnPeMatrix4(T a, T b, T c, T d)
    {
        const T v[] = {a, b, c, d};
        SetRow(4, v);
    }
    // Square matrices of 2, 3 or 4 rows, given row by row.
    explicit VnPeMatrix4(const T (&v)[4]) { SetSquare(2, v); }
    explicit VnPeMatrix4(const T (&v)[9]) { SetSquare(3, v); }
    explicit VnPeMatrix4(const T (&v)[16]) { SetSquare(4, v); }

    VnPeMatrix4(const VnPeMatrix4& other) = default;

    // Between the float and the double kind, element by element (rounded or widened).
    template <typename U> explicit VnPeMatrix4(const VnPeMatrix4<U>& other) { Assign(other); }
    template <typename U> VnPeMatrix4& Assign(const VnPeMatrix4<U>& other)
    {
        for (u16 i = 1; i <= other.Rows(); ++i)
        {
            for (u16 j = 1; j <= other.Cols(); ++j)
            {
                Base::El(i, j) = static_cast<T>(other.Get(i, j));
            }
        }
        Base::SetShape(other.Rows(), other.Cols());
        return *this;
    }

    // Assignment copies the current size's elements and the size.
    VnPeMatrix4& operator=(const VnPeMatrix4& other)
    {
        if (this != &other)
        {
            Assign(other);
        }
        return *this;
    }

private:
    void SetRow(u16 cols, const T* v)
    {
        for (u16 j = 1; j <= cols; ++j)
        {
            Base::El(1, j) = v[j - 1];
        }
        Base::SetShape(1, cols);
    }
    void SetSquare(u16 n, const T* v)
    {
        for (u16 i = 1; i <= n; ++i)
        {
            for (u16 j = 1; j <= n; ++j)
            {
                Base::El(i, j) = v[(i - 1) * n + (j - 1)];
            }
        }
        Base::SetShape(n, n);
    }
};

typedef VnPeMatrix4<f32> VnPeMatrix4f;
typedef VnPeMatrix4<f64> VnPeMatrix4d;

// The filter's measurement and covariance work: at most 12 measurements by 8 states.
class VnPeMatrix12x8 : public VnPeMatrixBase<VnPeMatrix12x8, f64, 12, 8>
{
public:
    // 1 x 1, elements untouched.
    VnPeMatrix12x8() { SetShape(1, 1); }
    // Asserts 1..12 rows and 1..8 columns; all 96 elements zeroed.
    VnPeMatrix12x8(u16 rows, u16 cols)
    {
        VN_ASSERT(VNPE_MATRIX_MODULE, FitsCapacity(rows, cols));
        Zero();
        SetShape(rows, cols);
    }

    // As the sized constructor, but a size out of range leaves the matrix as it was.
    void SetSizeZero(u16 rows, u16 cols)
    {
        if (FitsCapacity(rows, cols))
        {
            Zero();
            SetShape(rows, cols);
        }
    }
    // Asserts the range; keeps the elements.
    void SetSize(u16 rows, u16 cols)
    {
        VN_ASSERT(VNPE_MATRIX_MODULE, FitsCapacity(rows, cols));
        SetShape(rows, cols);
    }
    void AddRow()
    {
        VN_ASSERT(VNPE_MATRIX_MODULE, m_usRows < kMaxRows);
        ++m_usRows;
    }

    VnPeMatrix12x8& Scale(VnPeMatrix12x8& result, f64 s) const
    {
        for (u16 i = 1; i <= m_usRows; ++i)
        {
            for (u16 j = 1; j <= m_usCols; ++j)
            {
                result.El(i, j) = El(i, j) * s;
            }
        }
        result.SetShape(m_usRows, m_usCols);
        return result;
    }

    // Raw storage for the Cholesky routines (row stride 8).
    f64* Data() { return m_aElem; }
    const f64* Data() const { return m_aElem; }

private:
    static bool FitsCapacity(u16 rows, u16 cols)
    {
        return rows >= 1 && rows <= kMaxRows && cols >= 1 && cols <= kMaxCols;
    }
    void Zero() { std::memset(m_aElem, 0, sizeof(m_aElem)); }
};

// Decomposes the symmetric positive-definite n x n matrix in place: the factor L (without its
// diagonal) goes strictly below the diagonal, the diagonal of L into diag[0..n-1]; the diagonal
// and upper part keep the input. False as soon as a pivot is not positive (or not a number).
bool CholeskyDecompose(VnPeMatrix12x8& a, u16 n, f64* diag);

// Solves a x = b for the square matrix a (n = its column count), b and x vectors. x is zeroed
// first and stays zero when the decomposition fails (false); a keeps the factor afterwards.
// x may be b.
bool cholsl(VnPeMatrix12x8& a, const VnPeMatrix12x8& b, VnPeMatrix12x8& x);

#endif // VNPE_MATRIX_H
