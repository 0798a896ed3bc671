// Cholesky decomposition and solve on the 12 x 8 kind.
#include "vnposeng/vnpe_inc/vnpe_matrix.h"

#include <cmath>

bool CholeskyDecompose(VnPeMatrix12x8& m, u16 n, f64* diag)
{
    VN_ASSERT(VNPE_MATRIX_MODULE, n <= VnPeMatrix12x8::kMaxCols);
    f64* a = m.Data();
    const int s = VnPeMatrix12x8::kStride;
    // diag starts at 0, so any entries past a failing pivot stay 0.
    for (int i = 0; i < n; ++i)
    {
        diag[i] = 0.0;
    }
    // Works row by row: sum is a(i, j) less the dot product of rows i and j of L so far. It reads
    // the untouched diagonal and upper part and writes L(j, i) below the diagonal at stride 8. For
    // example, [[4, 2], [2, 5]] gives diag 2, L(2,1) = 1, then diag sqrt(5 - 1) = 2.
    for (int i = 0; i < n; ++i)
    {
        for (int j = i; j < n; ++j)
        {
            f64 sum = a[i * s + j];
            for (int k = i - 1; k >= 0; --k)
            {
                sum -= a[i * s + k] * a[j * s + k];
            }
            if (j == i)
            {
                // Written so that a NaN pivot fails too: no root of a negative, no division by 0.
                if (!(sum > 0.0))
                {
                    return false;
                }
                diag[i] = std::sqrt(sum);
            }
            else
            {
                a[j * s + i] = sum / diag[i];
            }
        }
    }
    return true;
}

bool cholsl(VnPeMatrix12x8& m, const VnPeMatrix12x8& bv, VnPeMatrix12x8& xv)
{
    VN_ASSERT(VNPE_MATRIX_MODULE, m.Rows() == m.Cols());
    const int n = m.Cols();
    const int s = VnPeMatrix12x8::kStride;
    // b is read before x is cleared, so x may be b.
    f64 b[VnPeMatrix12x8::kMaxCols];
    // The vector's elements are its first row, and all 8 slots are copied whatever n is.
    std::memcpy(b, bv.Data(), sizeof(b));
    f64* x = xv.Data();
    for (int i = 0; i < n; ++i)
    {
        x[i] = 0.0;
    }

    f64 diag[VnPeMatrix12x8::kMaxCols];
    if (!CholeskyDecompose(m, static_cast<u16>(n), diag))
    {
        return false;
    }
    const f64* a = m.Data();
    // Forward substitution solves L y = b; back substitution then solves L' x = y, reading L(k, i)
    // as L'(i, k). With the matrix above and b = (6, 7), y = (3, 2) and x = (1, 1).
    for (int i = 0; i < n; ++i)
    {
        f64 sum = b[i];
        for (int k = i - 1; k >= 0; --k)
        {
            sum -= a[i * s + k] * x[k];
        }
        x[i] = sum / diag[i];
    }
    for (int i = n - 1; i >= 0; --i)
    {
        f64 sum = x[i];
        for (int k = i + 1; k < n; ++k)
        {
            sum -= a[k * s + i] * x[k];
        }
        x[i] = sum / diag[i];
    }
    return true;
}
