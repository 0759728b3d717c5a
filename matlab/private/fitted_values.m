function yhat = fitted_values(X, W, beta, ghat)
%FITTED_VALUES  yhat = sum_k W_k .* (X*beta_k + ghat_k), in the plug-ins' order.
%   For each link in turn the linear part is summed over the columns of X
%   in increasing order, ghat_k is added, the result is multiplied by W_k
%   and added to the running total.
[n, d] = size(X);
yhat = zeros(n, 1);
for k = 1:size(W, 2)
    part = zeros(n, 1);
    for j = 1:d
        part = part + X(:, j) * beta(j, k);
    end
    part = part + ghat(:, k);
    yhat = yhat + part .* W(:, k);
end
end
